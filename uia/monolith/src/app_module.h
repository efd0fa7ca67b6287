// The program module: its instance handle, file path and resources, the start and run of the
// process on the GUI thread, and the application attached to it. The first module constructed is
// the process's current module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <windows.h>

#include "common/file_path.h"
#include "common/stream.h"

namespace Bk::UIA {

class Application;

class OSModule {
public:
    OSModule() = default;
    OSModule(const OSModule&) = delete;
    OSModule& operator=(const OSModule&) = delete;
    virtual ~OSModule() = default;

    virtual bool usesLocaleSetting() const { return false; }
    // Empty without the setting, else the setting "Locale" (empty when absent).
    virtual std::string getLocaleName(bool useSetting) const;

    HINSTANCE getInstanceHandle() const { return instanceHandle; }
    bool isInstanceHandleSet() const { return handleSet != 0; }
    const Bk::GP::FilePath& getFilePath() const { return filePath; }

protected:
    // The module list links.
    OSModule* previous = nullptr;
    OSModule* next = nullptr;
    HINSTANCE instanceHandle = nullptr;
    uint32_t handleSet = 0;
    Bk::GP::FilePath filePath;

    friend class AppModule;
};

class AppModule : public OSModule {
public:
    AppModule();
    // Detaches a still attached application; stops being the current module.
    ~AppModule() override;

    virtual bool initialize() = 0;
    virtual void terminate(bool initializeResult) = 0;

    // Null clears the current module's handle, flag and path; needs a current module.
    static void setCurrentInstanceHandle(HINSTANCE instance);
    // Hands the handle and the locale to the base library, builds the file-type table and reads
    // the module's path.
    void setInstanceHandle(HINSTANCE instance);

    // startCurrent, the message loop when it succeeded, then terminateCurrent in every case.
    static void runCurrent();
    static bool startCurrent();
    static void terminateCurrent();
    // Links the module into its own list, allocates the base library's TLS slot, runs initialize.
    bool start();

    // False, changing nothing, while an application is attached. Otherwise links it and runs its
    // onStart; when that fails, onStop(false) runs and the links stay.
    bool attachApplication(Application* application);
    // onStop(stored initialize result), unlink, delete the application.
    void detachApplication();

    // Null until a module is constructed, and again once the current one is destroyed.
    static AppModule* getCurrent();
    // The current module's list's application, or null.
    static Application* getApplication();

    // The resource `id` of `type` (e.g. "TTFd") as a stream in `byteOrder`; null when it does not
    // open or the id cannot name a resource (outside 1..65535).
    std::unique_ptr<Bk::GP::ResourceStream> openResourceStream(int32_t id, const char* type,
                                                               uint32_t byteOrder) const;

    // The "FileVersion" text of the module's version block; "?.??.???" and false without one.
    bool getFileVersion(std::string& out) const;

    bool getInitializeResult() const { return initializeResult; }
    // The list the module is linked into: itself once started, else null.
    AppModule* getModuleList() const { return moduleList; }
    Application* getAttachedApplication() const { return application; }

private:
    // The list whose application the links name: the module's own list, itself before start.
    AppModule& list() { return moduleList ? *moduleList : *this; }
    void linkIntoOwnList();
    void unlinkFromList();

    bool initializeResult = false;
    AppModule* moduleList = nullptr;
    Application* listApplication = nullptr;
    Application* application = nullptr;
    OSModule* firstModule = nullptr;
    OSModule* lastModule = nullptr;
};

} // namespace Bk::UIA
