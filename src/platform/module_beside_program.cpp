// SPDX-License-Identifier: GPL-3.0-or-later
// The package's folder is root's and nobody else may change the program
// there, so a module beside it is as trusted as the program; a file there
// that others could have written is refused all the same. The file is
// opened once, checked through that descriptor and loaded from it, so a
// file put in its place after the check is never the one loaded.
#include "platform/module_beside_program.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/program_path.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"

namespace {

std::string path_beside_program(const char* file_name)
{
    const std::string program = running_program_path();
    const auto slash = program.rfind('/');
    if (slash == std::string::npos)
        return {};
    return program.substr(0, slash + 1) + file_name;
}

}  // namespace

LoadedSymbol load_symbol_beside_program(const char* file_name, const char* symbol)
{
    const std::string path = path_beside_program(file_name);
    if (path.empty())
        return {nullptr, ModuleProblem::missing, "The program's own folder is unknown."};
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        const int code = errno;
        // A link in the module's place is refused, not missed.
        return {nullptr, code == ELOOP ? ModuleProblem::not_trusted : ModuleProblem::missing,
                path + ": " + system_error_text(code)};
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {nullptr, ModuleProblem::unusable, path + " is not a file."};
    if ((status.st_uid != 0 && status.st_uid != ::geteuid()) || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {nullptr, ModuleProblem::not_trusted,
                path + " must belong to root or to the running user and be closed to others for writing."};
    // Never closed: a thread the module started may outlive the object that
    // asked for it (a name lookup is left to end alone). Its descriptor stays
    // open as long, since the loader knows the module by the /proc name: a
    // second module opened on a reused number would be taken for the first.
    const std::string loaded_from = "/proc/self/fd/" + std::to_string(file.get());
    void* module = ::dlopen(loaded_from.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = ::dlerror();
        return {nullptr, ModuleProblem::unusable, path + ": " + (reason ? reason : "not loaded")};
    }
    static_cast<void>(file.release());
    void* address = ::dlsym(module, symbol);
    if (address == nullptr)
        return {nullptr, ModuleProblem::unusable, path + " has no " + symbol + "."};
    return {address, ModuleProblem::none, {}};
}
