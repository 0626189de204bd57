// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file on Linux. Every step works on descriptors: the folder is
// found once (trusted_path.h) and the file, its journal and its temporary
// copies are opened relative to it, without following links, and checked
// with fstat on the descriptor actually opened. Nobody can swap a name
// between a check and its use.
//
// Two ways to save:
// - in place, with the journal beside the file (save_journal.h), when the
//   folder is root's own and nobody else may write it: the shared settings
//   of an installed package, whose file the operators may write but not
//   their folder. Only root can have put the journal there;
// - by atomic replacement (a synced temporary file renamed over the old
//   one), when the folder is the running user's own: a user's build, tests.
// Anywhere else the save fails: a file in a folder that others may change
// cannot be replaced safely, and a journal there may be anyone's.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/posix_io.h"
#include "text/save_journal.h"
#include "platform/settings_store.h"
#include "platform/settings_temp_name.h"
#include "platform/trusted_path.h"
#include "platform/unique_fd.h"

namespace {

// A journal holds the text and a header line.
constexpr std::size_t kMaxJournalSize = kMaxSettingsFileSize + 256;
// How long to wait for another copy of the program that is saving. Anyone who
// may read the file can also hold its lock: never wait for ever.
constexpr std::chrono::seconds kLockWait{3};
// A reader that finds the file changing under it tries again this often; a
// save rewrites it within milliseconds.
constexpr int kReadAttempts = 20;
constexpr std::chrono::milliseconds kReadRetryPause{10};
// Random letters or digits in a writer's temporary file name.
constexpr std::size_t kTempRandomLength = 6;

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

UniqueFd open_in(int folder, const std::string& name, int mode)
{
    return UniqueFd(openat(folder, name.c_str(), mode | kOpenFlags));
}

// A regular file of one name only (a hard link could make a save write into
// a file elsewhere) and of a size a settings file can have.
bool is_plain_file(const struct stat& info, std::size_t max_size)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && static_cast<std::size_t>(info.st_size) <= max_size;
}

bool in_our_groups(gid_t group)
{
    if (group == getegid())
        return true;
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && getgroups(count, groups.data()) == count)
        for (const gid_t g : groups)
            if (g == group)
                return true;
    return false;
}

// Root passes every permission check, so for root a file or folder without
// any write bit counts as read-only too.
bool may_write(const struct stat& info)
{
    const uid_t me = geteuid();
    if (me == 0)
        return (info.st_mode & 0222) != 0;
    if (info.st_uid == me)
        return (info.st_mode & S_IWUSR) != 0;
    if (in_our_groups(info.st_gid))
        return (info.st_mode & S_IWGRP) != 0;
    return (info.st_mode & S_IWOTH) != 0;
}

// Up to max bytes from the start; false on an error or when there are more.
bool read_at_most(int fd, std::size_t max, std::string& contents)
{
    contents.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t count = pread(fd, buffer, sizeof buffer, static_cast<off_t>(contents.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        contents.append(buffer, static_cast<std::size_t>(count));
        if (contents.size() > max)
            return false;
    }
}

bool lock(int fd, int how)
{
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (flock(fd, how | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The whole file becomes bytes, on the disk before this returns.
bool replace_contents(int fd, std::string_view bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && fsync(fd) == 0;
}

bool exists_in(int folder, const std::string& name)
{
    struct stat info {};
    return fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool closed_to_others(const struct stat& folder)
{
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The package's folder: nobody but root may add, remove or rename anything in it.
bool is_roots_own(const struct stat& folder)
{
    return folder.st_uid == 0 && closed_to_others(folder);
}

// Whether a journal beside the file stands for it: only where nobody but
// root and the running user can have put one there. Anywhere else another
// user could plant a complete journal and have every reader take its text.
bool journal_counts_in(const struct stat& folder)
{
    return (folder.st_uid == 0 || folder.st_uid == geteuid()) && closed_to_others(folder);
}

// The journal's bytes: empty when there is none; nothing when something is
// there that is no plain file of a journal's size, or cannot be read.
// info: the journal's, when there is one.
std::optional<std::string> journal_bytes_in(int folder, const std::string& settings_name,
                                            struct stat* seen = nullptr)
{
    const UniqueFd journal = open_in(folder, journal_name_for(settings_name), O_RDONLY);
    if (!journal)
        return errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
    std::string bytes;
    struct stat info {};
    if (seen == nullptr)
        seen = &info;
    if (fstat(journal.get(), seen) != 0 || !S_ISREG(seen->st_mode) ||
        static_cast<std::size_t>(seen->st_size) > kMaxJournalSize ||
        !read_at_most(journal.get(), kMaxJournalSize, bytes))
        return std::nullopt;
    return bytes;
}

// --- in place, with the journal ------------------------------------------------

bool save_in_place(const SettingsPlace& place, const std::function<std::string(const std::string&)>& change)
{
    const int folder = place.folder.get();
    UniqueFd file = open_in(folder, place.name, O_RDWR);
    UniqueFd journal = open_in(folder, journal_name_for(place.name), O_RDWR);
    struct stat file_info {
    }, journal_info{};
    if (!file || !journal || fstat(file.get(), &file_info) != 0 || fstat(journal.get(), &journal_info) != 0 ||
        !is_plain_file(file_info, kMaxSettingsFileSize) || !is_plain_file(journal_info, kMaxJournalSize) ||
        !may_write(file_info) || !may_write(journal_info))
        return false;
    // One save at a time; readers do not take the lock (load_settings_file).
    if (!lock(file.get(), LOCK_EX))
        return false;
    std::string text, journal_bytes;
    if (!read_at_most(file.get(), kMaxSettingsFileSize, text) ||
        !read_at_most(journal.get(), kMaxJournalSize, journal_bytes))
        return false;
    std::optional<std::string> pending = journal_contents(journal_bytes);
    std::string changed = change(pending ? *pending : text);
    if (changed.size() > kMaxSettingsFileSize)
        return false;
    for (const DiskWrite& step : in_place_save_plan(pending, std::move(changed)))
        if (!replace_contents(step.file == DiskWrite::File::settings ? file.get() : journal.get(), step.bytes))
            return false;
    return true;
}

// --- atomic replacement in our own folder -----------------------------------------

void remove_if_stale(int folder, const std::string& name)
{
    struct stat seen {};
    if (fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode))
        return;
    const UniqueFd fd = open_in(folder, name, O_RDONLY);
    struct stat info {};
    const bool stale = fd && fstat(fd.get(), &info) == 0 && info.st_ino == seen.st_ino &&
        info.st_dev == seen.st_dev &&
        is_stale_settings_temp_age(std::chrono::seconds(std::time(nullptr) - info.st_mtime)) &&
        // A live writer holds the lock on its file, however long it takes.
        flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    if (stale)
        unlinkat(folder, name.c_str(), 0);
}

// Writers killed mid-write leave their temporary files behind; the next
// write removes those that no live writer can still be using.
void remove_stale_temp_files(int folder, const std::string& settings_name)
{
    const int listing = dup(folder);
    DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
    if (dir == nullptr) {
        if (listing >= 0)
            close(listing);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(dir))
        if (is_settings_temp_name(entry->d_name, settings_name, kTempRandomLength))
            stale.emplace_back(entry->d_name);
    closedir(dir);
    for (const std::string& name : stale)
        remove_if_stale(folder, name);
}

// A new file of ours beside the settings file, as mkstemps makes one, but
// relative to the folder's descriptor. The kernel applies the umask to mode.
UniqueFd create_temp(int folder, const std::string& settings_name, mode_t mode, std::string& temp_name)
{
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_name = settings_name + ".";
        for (std::size_t i = 0; i < kTempRandomLength; ++i)
            temp_name += kLetters[pick(random)];
        temp_name += kSettingsTempSuffix;
        UniqueFd fd(openat(folder, temp_name.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, mode));
        if (fd || errno != EEXIST)
            return fd;
    }
    return {};
}

// with_journal: whether a journal beside the file stands for it here
// (journal_counts_in). A complete one is a save in place that was cut off,
// in a copy of the shared settings or a folder that was root's: readers take
// its text, so the new file is made from that text, and the journal goes
// once the new file is in place (until then readers see the older text).
bool save_by_replacing(const SettingsPlace& place, const std::function<std::string(const std::string&)>& change,
                       bool with_journal)
{
    const int folder = place.folder.get();
    struct stat folder_info {};
    if (fstat(folder, &folder_info) != 0 || !may_write(folder_info))
        return false;
    // What a journal here holds is not guessed at: one that cannot be read
    // may be complete, and readers that can read it would take its text.
    const std::optional<std::string> journal_bytes = with_journal ? journal_bytes_in(folder, place.name)
                                                                  : std::optional<std::string>("");
    if (!journal_bytes)
        return false;
    const std::optional<std::string> pending = journal_contents(*journal_bytes);
    std::string text;
    struct stat old_info {};
    const UniqueFd old = open_in(folder, place.name, O_RDONLY);
    const bool exists = static_cast<bool>(old);
    if (!exists && errno != ENOENT)
        return false;
    if (exists &&
        (fstat(old.get(), &old_info) != 0 || !S_ISREG(old_info.st_mode) ||
         static_cast<std::size_t>(old_info.st_size) > kMaxSettingsFileSize || !may_write(old_info) ||
         !read_at_most(old.get(), kMaxSettingsFileSize, text)))
        return false;
    const std::string changed = change(pending ? *pending : text);
    if (changed.size() > kMaxSettingsFileSize)
        return false;

    remove_stale_temp_files(folder, place.name);
    std::string temp_name;
    // Read and write bits only: set-id bits are never carried over. A new
    // file gets what the umask allows; the umask is left to the kernel, as
    // changing it to read it would race with the other threads' files.
    const mode_t mode = exists ? static_cast<mode_t>(old_info.st_mode & 0666) : 0666;
    UniqueFd temp = create_temp(folder, place.name, mode, temp_name);
    if (!temp)
        return false;
    // Held until the file is closed: tells remove_if_stale that it is in use.
    flock(temp.get(), LOCK_EX);
    bool ok = write_all(temp.get(), changed);
    if (exists && (old_info.st_uid != geteuid() || old_info.st_gid != getegid())) {
        // Keep owner and group when we may; what cannot be kept is ours.
        if (fchown(temp.get(), old_info.st_uid, old_info.st_gid) != 0) {
            [[maybe_unused]] const int group_kept = fchown(temp.get(), static_cast<uid_t>(-1), old_info.st_gid);
        }
    }
    // The umask may have taken bits the old file had: it keeps them.
    ok = ok && (!exists || fchmod(temp.get(), mode) == 0);
    ok = ok && fsync(temp.get()) == 0;
    ok = temp.close() && ok;
    ok = ok && renameat(folder, temp_name.c_str(), folder, place.name.c_str()) == 0;
    if (!ok) {
        unlinkat(folder, temp_name.c_str(), 0);
        return false;
    }
    // Without a journal, best effort: the rename is done either way. With
    // one, the rename is on the disk before the journal goes, so that a cut
    // between them leaves readers the older text whole.
    const bool renamed_on_disk = fsync(folder) == 0;
    if (!pending)
        return true;
    // Gone already: another save that started from it removed it.
    if (!renamed_on_disk || (unlinkat(folder, journal_name_for(place.name).c_str(), 0) != 0 && errno != ENOENT))
        return false;
    fsync(folder);  // best effort: the journal is gone either way
    return true;
}

FileWriters writers_of(const struct stat& info)
{
    return {static_cast<std::uint32_t>(info.st_uid), static_cast<std::uint32_t>(info.st_mode)};
}

}  // namespace

LoadResult load_settings_file(const std::string& path, std::string& contents, LoadedFrom* from)
{
    const std::optional<SettingsPlace> place = find_settings_place(path);
    if (!place)
        return LoadResult::failed;
    // Non-blocking: a FIFO put at the name must not hang the start.
    const UniqueFd file = open_in(place->folder.get(), place->name, O_RDONLY);
    if (!file)
        return errno == ENOENT ? LoadResult::missing : LoadResult::failed;
    struct stat folder_info {};
    if (fstat(place->folder.get(), &folder_info) != 0)
        return LoadResult::failed;
    const bool with_journal = journal_counts_in(folder_info);
    struct stat info {};
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kMaxSettingsFileSize)
        return LoadResult::failed;
    // No lock: anyone who may read the file may also hold its lock for ever.
    // The file is read on both sides of the journal instead: a save that
    // rewrote it meanwhile shows as a difference, and the read is tried again.
    // Equal reads around an empty journal mean the file was whole throughout.
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(kReadRetryPause);
        std::string before, after;
        if (!read_at_most(file.get(), kMaxSettingsFileSize, before))
            return LoadResult::failed;
        struct stat journal_info {};
        const std::string journal_bytes = with_journal
            ? journal_bytes_in(place->folder.get(), place->name, &journal_info).value_or("")
            : "";
        if (!read_at_most(file.get(), kMaxSettingsFileSize, after))
            return LoadResult::failed;
        if (before == after) {
            if (from) {
                from->file = writers_of(info);
                from->journal.reset();
                if (journal_contents(journal_bytes))
                    from->journal = writers_of(journal_info);
            }
            contents = standing_contents(std::move(before), journal_bytes);
            return LoadResult::ok;
        }
    }
    return LoadResult::failed;
}

bool update_settings_file(const std::string& path, const std::function<std::string(const std::string&)>& change)
{
    const std::optional<SettingsPlace> place = find_settings_place(path);
    struct stat folder_info {};
    if (!place || fstat(place->folder.get(), &folder_info) != 0)
        return false;
    if (is_roots_own(folder_info) && exists_in(place->folder.get(), journal_name_for(place->name)))
        return save_in_place(*place, change);
    if (folder_info.st_uid == geteuid())
        return save_by_replacing(*place, change, journal_counts_in(folder_info));
    return false;
}

bool others_may_have_written(const LoadedFrom& from)
{
    const auto others_may_write = [](const FileWriters& file) {
        return (file.owner != 0 && file.owner != geteuid()) || (file.mode & (S_IWGRP | S_IWOTH)) != 0;
    };
    return others_may_write(from.file) || (from.journal && others_may_write(*from.journal));
}
