// The resource table that bk_add_resources (cmake/BkTargets.cmake) generates for an executable
// from its manifest; FindResourceA/W look in it. A program without resources has no table.
#pragma once

#include <cstddef>
#include <cstdint>

struct BkResourceEntry {
    const char* type; // upper case, or null when typeId is an integer type
    uint16_t typeId;
    const char* name; // upper case, or null when id is an integer name
    uint16_t id;
    const unsigned char* begin;
    const unsigned char* end;
};

struct BkResourceTable {
    const BkResourceEntry* entries;
    size_t count;
};

extern "C" __attribute__((weak)) const BkResourceTable bk_resource_table;
