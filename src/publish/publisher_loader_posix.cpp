// SPDX-License-Identifier: GPL-3.0-or-later
// The publishing module is loaded from the program's own folder only, by
// its full path: no search path, nothing the environment names. The
// package's folder is root's and nobody else may change the program there,
// so the module beside it is as trusted as the program; a file there that
// others could have written is refused all the same. The file is opened
// once, checked through that descriptor and loaded from it, so a file put
// in its place after the check is never the one loaded.
#include "publish/publisher_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/program_path.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"
#include "publish/publisher_module.h"

namespace {

struct Loaded {
    const PublisherModuleEntry* entry = nullptr;
    std::string problem;
    std::string detail;
};

std::string module_path()
{
    const std::string program = running_program_path();
    const auto slash = program.rfind('/');
    if (slash == std::string::npos)
        return {};
    return program.substr(0, slash + 1) + kPublisherModuleName;
}

Loaded load_module()
{
    const std::string path = module_path();
    if (path.empty())
        return {nullptr, "MQTT: module missing", "The program's own folder is unknown."};
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) {
        const int code = errno;
        return {nullptr, "MQTT: module missing", path + ": " + system_error_text(code)};
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {nullptr, "MQTT: module unusable", path + " is not a file."};
    if ((status.st_uid != 0 && status.st_uid != ::geteuid()) || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {nullptr, "MQTT: module not trusted",
                path + " must belong to root or to the running user and be closed to others for writing."};
    // Never closed: a publisher's thread left to end a name lookup alone
    // still runs the module's code after its publisher is gone.
    const std::string loaded_from = "/proc/self/fd/" + std::to_string(file.get());
    void* module = ::dlopen(loaded_from.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = ::dlerror();
        return {nullptr, "MQTT: module unusable", path + ": " + (reason ? reason : "not loaded")};
    }
    using EntryFunction = const PublisherModuleEntry* (*)();
    const auto entry_function = reinterpret_cast<EntryFunction>(::dlsym(module, kPublisherModuleSymbol));
    const PublisherModuleEntry* entry = entry_function ? entry_function() : nullptr;
    if (entry == nullptr || std::strcmp(entry->version, SCALE_DISPLAY_VERSION) != 0 ||
        entry->settings_size != sizeof(PublishSettings) || entry->callback_size != sizeof(PublishStatusCallback) ||
        entry->start == nullptr)
        return {nullptr, "MQTT: module unusable", path + " belongs to another build of the program."};
    return {entry, {}, {}};
}

}  // namespace

StartedPublisher start_publisher(const PublishSettings& settings, PublishStatusCallback status)
{
    // Loaded once for the process; the window starts at most one publisher
    // at a time, from the UI thread.
    static const Loaded loaded = load_module();
    if (loaded.entry == nullptr)
        return {nullptr, loaded.problem, loaded.detail};
    std::unique_ptr<Publisher> publisher(loaded.entry->start(settings, std::move(status)));
    if (!publisher)
        return {nullptr, "MQTT: not started", {}};
    return {std::move(publisher), {}, {}};
}
