# Fails when code includes what its layer may not see: above the platform layer only <windows.h>
# (test hooks in tests, benchmarks, fuzz targets and tools only), and no library reaches one above it.
# cmake -DROOT=<repository> -P check_layering.cmake
set(layers
  "gp/src|tov2/|uia/|lum/|updater/"
  "tov2|uia/|lum/|updater/"
  "uia/monolith/src|tov2/|lum/|updater/"
  "lum/src|tov2/|updater/")
set(failures "")
file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/gp/*.h ${ROOT}/gp/*.cpp ${ROOT}/tov2/*.h ${ROOT}/tov2/*.cpp
     ${ROOT}/uia/*.h ${ROOT}/uia/*.cpp ${ROOT}/lum/*.h ${ROOT}/lum/*.cpp ${ROOT}/updater/*.h ${ROOT}/updater/*.cpp)
foreach(file ${sources})
  file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include")
  set(testing FALSE)
  if(file MATCHES "(^|/)(tests|bench|fuzz|tools)/")
    set(testing TRUE)
  endif()
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*" "\\1" included "${line}")
    if(included MATCHES "(^|/)win32/|^core/|^src/|^platform/")
      list(APPEND failures "${file}: includes ${included} (only <windows.h>)")
    elseif(included MATCHES "^bkplatform/" AND NOT testing)
      list(APPEND failures "${file}: includes the test hook ${included}")
    endif()
    foreach(layer ${layers})
      string(REPLACE "|" ";" parts "${layer}")
      list(POP_FRONT parts folder)
      if(NOT file MATCHES "^${folder}/" OR testing)
        continue()
      endif()
      foreach(above ${parts})
        if(included MATCHES "^${above}")
          list(APPEND failures "${file}: includes ${included} from a layer above it")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "Layering broken:\n${text}")
endif()
