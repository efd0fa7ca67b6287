/*
 * Keeps the process's current module (the first AppModule constructed) and routes the static entry
 * points to it. setInstanceHandle passes the locale to the base library, builds the file-type
 * table and stores the module's path. start links the module into its own list, allocates the TLS
 * slot and runs initialize. runCurrent runs the message loop only after a successful start, then
 * always calls terminateCurrent, which runs terminate with the stored result and unlinks the
 * module. Attached applications belong to the module's list; detaching one deletes it.
 */
#include "uia/monolith/src/app_module.h"

#include <cstring>
#include <vector>

#include "common/diagnostics.h"
#include "common/file_types.h"
#include "common/settings.h"
#include "common/system_info.h"
#include "common/text.h"
#include "common/threads.h"
#include "uia/monolith/src/application.h"
#include "uia/monolith/src/single_instance.h"

namespace Bk::UIA {

namespace {

// Set by the first constructor and cleared only by that module's destructor, so a module built
// while another is current never replaces it.
AppModule* currentModule = nullptr;

// 260 UTF-16 units is the classic Windows path limit; longer module paths are treated as
// unreadable below.
constexpr DWORD kModuleNameUnits = 260;
constexpr const char* kUnknownVersion = "?.??.???";

} // namespace

std::string OSModule::getLocaleName(bool useSetting) const {
    std::string name;
    if (useSetting) Bk::GP::SettingsStore::getString("Locale", "", name, 0);
    return name;
}

AppModule::AppModule() {
    if (!currentModule) currentModule = this;
}

// The process's module is a static that lives to the end, but a module made for a while (a test's)
// must not leave a dangling current module behind.
AppModule::~AppModule() {
    if (application) detachApplication();
    instanceHandle = nullptr;
    handleSet = 0;
    filePath.clear();
    if (currentModule == this) currentModule = nullptr;
}

AppModule* AppModule::getCurrent() {
    return currentModule;
}

Application* AppModule::getApplication() {
    // list() falls back to the module itself before start, so this works whether or not start has
    // run.
    if (!currentModule) return nullptr;
    return currentModule->list().listApplication;
}

void AppModule::setCurrentInstanceHandle(HINSTANCE instance) {
    if (!currentModule) return;
    if (instance) {
        currentModule->setInstanceHandle(instance);
        return;
    }
    currentModule->instanceHandle = nullptr;
    currentModule->handleSet = 0;
    currentModule->filePath.clear();
}

void AppModule::setInstanceHandle(HINSTANCE instance) {
    instanceHandle = instance;
    handleSet = 1;
    // The first argument to setLanguage is 1 exactly when no locale name was found (the setting is
    // unused or absent), and 0 otherwise.
    const std::string locale = getLocaleName(usesLocaleSetting());
    Bk::GP::SystemInfo::setLanguage(locale.empty() ? 1 : 0, locale.c_str());
    Bk::GP::FileTypeTable::init();
    WCHAR name[kModuleNameUnits] = {};
    // GetModuleFileNameW returns the buffer size when the path is truncated and 0 when it fails;
    // either case stores an empty path rather than a cut-off one.
    DWORD units = GetModuleFileNameW(instance, name, kModuleNameUnits);
    filePath.set(Bk::GP::toNarrowString(std::u16string_view(name, units < kModuleNameUnits ? units : 0)));
}

void AppModule::runCurrent() {
    // Without structured exceptions there is no frame to set up: the crash filter only ever lets
    // the search go on.
    if (startCurrent()) Application::runCurrent();
    // Runs even when start failed, so terminate then receives false as its initialize result.
    terminateCurrent();
}

bool AppModule::startCurrent() {
    // With no current module nothing starts and runCurrent skips the message loop.
    return currentModule && currentModule->start();
}

void AppModule::terminateCurrent() {
    if (!currentModule) return;
    currentModule->terminate(currentModule->initializeResult);
    // Only a module that heads its own list unlinks; one never started has a null moduleList and
    // is left alone.
    if (currentModule->moduleList == currentModule) currentModule->unlinkFromList();
}

bool AppModule::start() {
    // A module already in a list is not linked again on a second start, but initialize runs again.
    if (!moduleList) linkIntoOwnList();
    Bk::GP::Thread::allocTlsSlot();
    initializeResult = initialize();
    return initializeResult;
}

// Appends to the tail of the module's own list. For a fresh module: lastModule is null, so
// previous is null, firstModule becomes this and lastModule becomes this, giving a one-entry list.
void AppModule::linkIntoOwnList() {
    moduleList = this;
    previous = lastModule;
    next = nullptr;
    if (lastModule)
        lastModule->next = this;
    else
        firstModule = this;
    lastModule = this;
}

// For that one-entry list, previous and next are both null, so firstModule and lastModule both go
// back to null and the list is empty again.
void AppModule::unlinkFromList() {
    AppModule* owner = moduleList;
    if (previous)
        previous->next = next;
    else
        owner->firstModule = next;
    if (next)
        next->previous = previous;
    else
        owner->lastModule = previous;
    previous = next = nullptr;
    moduleList = nullptr;
}

bool AppModule::attachApplication(Application* app) {
    AppModule& owner = list();
    // Only one application per list: a second attach fails, whether through this module or another
    // in the same list.
    if (owner.listApplication || application) return false;
    owner.listApplication = app;
    application = app;
    app->setModule(this);
    const bool started = app->onStart();
    if (!started) app->onStop(false);
    return started;
}

void AppModule::detachApplication() {
    AppModule& owner = list();
    Application* app = application;
    if (!app || !owner.listApplication) return;
    // The application is stopped with the stored initialize result before it is unlinked and
    // deleted.
    app->onStop(initializeResult);
    // The single-instance window must not hand paths to an application that is gone.
    SingleInstanceWindow::forgetApplication(app);
    app->setModule(nullptr);
    application = nullptr;
    owner.listApplication = nullptr;
    // The module owns the attached application; callers must not delete it themselves.
    delete app;
}

std::unique_ptr<Bk::GP::ResourceStream> AppModule::openResourceStream(int32_t id, const char* type,
                                                                      uint32_t byteOrder) const {
    // Only 1..65535 make an integer resource name; anything else would be read as a text pointer.
    if (id < 1 || id > 0xFFFF || !type) return nullptr;
    auto stream = std::make_unique<Bk::GP::ResourceStream>();
    if (!stream->openById(instanceHandle, static_cast<uint16_t>(id), type)) return nullptr;
    stream->setByteOrder(byteOrder);
    return stream;
}

bool AppModule::getFileVersion(std::string& out) const {
    out = kUnknownVersion;
    WCHAR name[kModuleNameUnits] = {};
    DWORD units = GetModuleFileNameW(instanceHandle, name, kModuleNameUnits);
    if (units == 0 || units >= kModuleNameUnits) return false;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(name, &handle);
    if (size == 0) return false;
    std::vector<uint8_t> block(size + 1);
    if (!GetFileVersionInfoW(name, handle, size, block.data())) return false;
    void* value = nullptr;
    UINT length = 0;
    // Only the string table keyed language 0000, code page 04b0 is searched; a version block that
    // stores FileVersion under another key gives false.
    if (!VerQueryValueA(block.data(), "\\StringFileInfo\\000004b0\\FileVersion", &value, &length) || !value)
        return false;
    const char* text = static_cast<const char*>(value);
    // length bounds the copy, and strnlen stops earlier at a terminator inside it.
    out.assign(text, strnlen(text, length));
    return true;
}

} // namespace Bk::UIA
