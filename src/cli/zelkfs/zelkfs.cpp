// SPDX-License-Identifier: Zlib
// zelkfs: shows a zelk archive as a read-only directory through FUSE.
// The archive is checked whole, as `unzelk -t` checks it, before anything
// is mounted; then every request is answered from what was checked: the
// directory held in memory, the bytes read from the descriptor that was
// checked.  Nothing changes after the mount, so the kernel may cache
// entries, attributes and pages for as long as it likes.
#define FUSE_USE_VERSION 312

#include "cli/zelkfs/archive_source.hpp"
#include "cli/zelkfs/ending_signals.hpp"
#include "cli/zelkfs/large_entry_pushes.hpp"
#include "tools/names/extraction_names.hpp"
#include "cli/zelkfs/mount_options.hpp"
#include "cli/zelkfs/name_table.hpp"
#include "cli/zelkfs/page_cache_prefill.hpp"
#include "cli/common/program_support.hpp"
#include "zelk/archive_reader.hpp"

#include <fuse_lowlevel.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef ZELK_VERSION
#define ZELK_VERSION "unknown"
#endif

namespace {

using namespace zelk;
using namespace zelk::fuse;

void print_usage(std::FILE* stream)
{
    std::fputs("usage: zelkfs [-f] [-o OPTION,...] ARCHIVE MOUNTPOINT\n", stream);
}

void print_help()
{
    print_usage(stdout);
    std::printf("\n"
                "Mounts a zelk archive as a read-only directory of its entries, once the\n"
                "archive has been checked whole. Unmount with: fusermount3 -u MOUNTPOINT\n"
                "\n"
                "  -f          stay in the foreground\n"
                "  -o OPTIONS  mount options, comma-separated:\n"
                "                uid=N, gid=N   owner and group shown for the files\n"
                "                threads        answer requests on several threads\n"
                "                splice         splice READ replies from the archive too\n"
                "                no_prefill     push no files into the page cache ahead\n"
                "              and FUSE's own, such as allow_other\n"
                "  -h, --help  show this help and exit\n"
                "  --version   show the version and exit\n");
}

// Entries, attributes and negative lookups: the archive never changes
// under the mount, so a day is as good as forever and cheaper to say.
constexpr double cache_seconds = 86400.0;

// What a push ahead may cost after one first read; measured on 1-8 KiB
// and 16-256 KiB files (see docs/PERFORMANCE.md).
constexpr prefill_budget push_budget{4u << 20, 256, 1u << 20};

// How far and in what pieces larger entries are pushed ahead of a reader.
// A push goes through a pipe that libfuse sizes to the push and its
// headers, and a pipe of more than 1 MiB is refused to a user without
// CAP_SYS_RESOURCE, which would copy the push through a buffer instead:
// so a chunk stays a few pages short of 1 MiB.
constexpr push_window large_window{4096, (1u << 20) - (32u << 10), 16u << 20, 1024};

struct mounted_archive {
    std::string path;
    std::shared_ptr<const archive_source> source;
    archive_reader reader;
    name_table names;
    mount_settings settings;
    uid_t uid = 0;
    gid_t gid = 0;
    fuse_session* session = nullptr;
    bool kernel_skips_open = false;
    bool kernel_skips_opendir = false;
    bool kernel_splices = false;
    std::unique_ptr<page_cache_prefill> prefill;
    std::unique_ptr<large_entry_pushes> large_pushes;
};

mounted_archive& archive_of(fuse_req_t request) { return *static_cast<mounted_archive*>(fuse_req_userdata(request)); }

struct stat attributes_of_root(const mounted_archive& archive)
{
    struct stat attributes {};
    attributes.st_ino = root_inode;
    attributes.st_mode = S_IFDIR | 0555;
    attributes.st_nlink = 2;
    attributes.st_uid = archive.uid;
    attributes.st_gid = archive.gid;
    attributes.st_mtim = archive.source->status().st_mtim;
    attributes.st_ctim = archive.source->status().st_mtim;
    attributes.st_atim = archive.source->status().st_mtim;
    return attributes;
}

struct stat attributes_of_entry(const mounted_archive& archive, std::size_t index)
{
    const dir_entry& entry = archive.reader.entries()[index];
    struct stat attributes {};
    attributes.st_ino = name_table::inode_of_index(index);
    attributes.st_mode = S_IFREG | 0444;
    attributes.st_nlink = 1;
    attributes.st_uid = archive.uid;
    attributes.st_gid = archive.gid;
    attributes.st_size = entry.size;
    attributes.st_blksize = 4096;
    attributes.st_blocks = (static_cast<blkcnt_t>(entry.size) + 511) / 512;
    attributes.st_mtim = archive.source->status().st_mtim;
    attributes.st_ctim = archive.source->status().st_mtim;
    attributes.st_atim = archive.source->status().st_mtim;
    return attributes;
}

fuse_entry_param entry_param_of(const mounted_archive& archive, std::size_t index)
{
    fuse_entry_param param{};
    param.ino = name_table::inode_of_index(index);
    param.attr = attributes_of_entry(archive, index);
    param.attr_timeout = cache_seconds;
    param.entry_timeout = cache_seconds;
    return param;
}

std::string name_of(const mounted_archive& archive, std::size_t index)
{
    return std::string(name_in_field(archive.reader.entries()[index].name));
}

// The archive was checked, so a read that fails means the file was cut
// short or the disk failed since: the kernel gets EIO, never other bytes.
void report_read_failure(const mounted_archive& archive, std::size_t index, const std::string& why)
{
    const name_display shown(stderr);
    std::fprintf(stderr, "zelkfs: %s: cannot read entry '%s': %s\n", shown(archive.path).c_str(),
                 shown(name_of(archive, index)).c_str(), why.c_str());
}

void on_init(void* userdata, fuse_conn_info* connection)
{
    auto& archive = *static_cast<mounted_archive*>(userdata);
    // Without these the kernel sends OPEN and OPENDIR, and drops its cached
    // pages on each open unless told to keep them.
    archive.kernel_skips_open = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
    archive.kernel_skips_opendir = (connection->capable & FUSE_CAP_NO_OPENDIR_SUPPORT) != 0;
    if (connection->capable & FUSE_CAP_READDIRPLUS)
        connection->want |= FUSE_CAP_READDIRPLUS;
    // Every listing comes with the attributes, which saves one LOOKUP a file.
    connection->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
    // The mtime never moves, so there is nothing to invalidate.
    connection->want &= ~static_cast<unsigned>(FUSE_CAP_AUTO_INVAL_DATA);
    // Pushes ahead go from the archive's pages to the cache's by splice,
    // without a copy through zelkfs, whenever the kernel can.  READ replies
    // are spliced only when asked for (see on_read).
    archive.kernel_splices = (connection->capable & FUSE_CAP_SPLICE_WRITE) != 0;
    if (archive.kernel_splices)
        connection->want |= FUSE_CAP_SPLICE_WRITE;
    connection->want &= ~static_cast<unsigned>(FUSE_CAP_SPLICE_MOVE | FUSE_CAP_SPLICE_READ);
    connection->time_gran = 1;
}

void on_lookup(fuse_req_t request, fuse_ino_t parent, const char* name)
{
    const mounted_archive& archive = archive_of(request);
    if (parent != root_inode) {
        fuse_reply_err(request, ENOTDIR);
        return;
    }
    if (const std::optional<std::size_t> index = archive.names.find(name)) {
        const fuse_entry_param param = entry_param_of(archive, *index);
        fuse_reply_entry(request, &param);
        return;
    }
    // A negative entry, cached as long as the others.
    fuse_entry_param missing{};
    missing.entry_timeout = cache_seconds;
    fuse_reply_entry(request, &missing);
}

void on_getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*)
{
    const mounted_archive& archive = archive_of(request);
    if (inode == root_inode) {
        const struct stat attributes = attributes_of_root(archive);
        fuse_reply_attr(request, &attributes, cache_seconds);
        return;
    }
    const std::optional<std::size_t> index = archive.names.index_of_inode(inode);
    if (!index) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    const struct stat attributes = attributes_of_entry(archive, *index);
    fuse_reply_attr(request, &attributes, cache_seconds);
}

void on_open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info)
{
    const mounted_archive& archive = archive_of(request);
    if (!archive.names.index_of_inode(inode)) {
        fuse_reply_err(request, inode == root_inode ? EISDIR : ENOENT);
        return;
    }
    if ((info->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(request, EROFS);
        return;
    }
    // ENOSYS is success to a kernel that offers to skip opens, and it skips
    // every later one, keeping the cache; any other kernel needs an answer.
    if (archive.kernel_skips_open) {
        fuse_reply_err(request, ENOSYS);
        return;
    }
    info->keep_cache = 1;
    fuse_reply_open(request, info);
}

void on_opendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info)
{
    const mounted_archive& archive = archive_of(request);
    if (inode != root_inode) {
        fuse_reply_err(request, ENOTDIR);
        return;
    }
    if (archive.kernel_skips_opendir) {
        fuse_reply_err(request, ENOSYS);
        return;
    }
    info->keep_cache = 1;
    info->cache_readdir = 1;
    fuse_reply_open(request, info);
}

// The listing: ".", "..", then the shown entries in directory order.  An
// offset is the position of the next item, so a listing read in several
// parts goes on where the last one stopped.
void list_directory(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset, bool plus)
{
    const mounted_archive& archive = archive_of(request);
    if (inode != root_inode) {
        fuse_reply_err(request, ENOTDIR);
        return;
    }
    std::vector<char> buffer(size);
    std::size_t used = 0;
    const std::vector<std::size_t>& shown = archive.names.shown();
    const std::size_t items = shown.size() + 2;
    for (auto at = static_cast<std::size_t>(std::max<off_t>(offset, 0)); at < items; ++at) {
        const auto next = static_cast<off_t>(at + 1);
        std::string name;
        fuse_entry_param param{};
        if (at < 2) {
            name = at == 0 ? "." : "..";
            // No inode number: the kernel keeps no entry of its own for these.
            param.attr = attributes_of_root(archive);
        } else {
            name = name_of(archive, shown[at - 2]);
            param = entry_param_of(archive, shown[at - 2]);
        }
        const std::size_t room = size - used;
        const std::size_t needed =
            plus ? fuse_add_direntry_plus(request, buffer.data() + used, room, name.c_str(), &param, next)
                 : fuse_add_direntry(request, buffer.data() + used, room, name.c_str(), &param.attr, next);
        if (needed > room)
            break;
        used += needed;
    }
    fuse_reply_buf(request, buffer.data(), used);
}

void on_readdir(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset, fuse_file_info*)
{
    list_directory(request, inode, size, offset, false);
}

void on_readdirplus(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset, fuse_file_info*)
{
    list_directory(request, inode, size, offset, true);
}

// One buffer for each thread that answers reads, kept between requests.
std::vector<unsigned char>& read_buffer(std::size_t size)
{
    thread_local std::vector<unsigned char> buffer;
    if (buffer.size() < size)
        buffer.resize(size);
    return buffer;
}

void on_read(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset, fuse_file_info*)
{
    const mounted_archive& archive = archive_of(request);
    const std::optional<std::size_t> index = archive.names.index_of_inode(inode);
    if (!index) {
        fuse_reply_err(request, inode == root_inode ? EISDIR : ENOENT);
        return;
    }
    const dir_entry& entry = archive.reader.entries()[*index];
    // Never past the entry's end, whatever the kernel asks for.
    const auto position = static_cast<std::uint64_t>(std::max<off_t>(offset, 0));
    const std::uint64_t left = position < entry.size ? entry.size - position : 0;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    if (count == 0) {
        fuse_reply_buf(request, nullptr, 0);
        return;
    }
    if (archive.settings.splice && archive.kernel_splices) {
        // The kernel takes a short reply for the end of the file, so a file
        // cut short since the check must be caught before the splice.
        if (!archive.source->still_whole()) {
            report_read_failure(archive, *index, "the archive is shorter than when it was checked");
            fuse_reply_err(request, EIO);
            return;
        }
        fuse_bufvec data = FUSE_BUFVEC_INIT(count);
        data.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK | FUSE_BUF_FD_RETRY);
        data.buf[0].fd = archive.source->descriptor();
        data.buf[0].pos = static_cast<off_t>(entry.offset + position);
        fuse_reply_data(request, &data, static_cast<fuse_buf_copy_flags>(0));
    } else {
        std::vector<unsigned char>& buffer = read_buffer(count);
        const result<void> read = archive.reader.read_part(entry, position, {buffer.data(), count});
        if (!read) {
            report_read_failure(archive, *index, read.error().message);
            fuse_reply_err(request, EIO);
            return;
        }
        fuse_reply_buf(request, reinterpret_cast<const char*>(buffer.data()), count);
    }
    if (archive.large_pushes && entry.size > push_budget.largest)
        archive.large_pushes->after_read(*index, entry.size, position, count);
    if (archive.prefill) {
        const std::size_t at = archive.names.position_of(*index);
        if (position == 0)
            archive.prefill->after_first_read(at);
        else
            archive.prefill->mark_read(at);
    }
}

// On the prefill thread: the whole file at `position` into the kernel's
// cache.  The kernel refuses it for an inode it does not hold, and a push
// that comes short of the size it announces; then a READ brings the file
// when it is wanted, as without prefill.
void push_into_cache(const mounted_archive& archive, std::size_t position, std::vector<unsigned char>& buffer)
{
    const std::size_t index = archive.names.shown()[position];
    const dir_entry& entry = archive.reader.entries()[index];
    fuse_bufvec data = FUSE_BUFVEC_INIT(entry.size);
    if (archive.kernel_splices) {
        data.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK | FUSE_BUF_FD_RETRY);
        data.buf[0].fd = archive.source->descriptor();
        data.buf[0].pos = static_cast<off_t>(entry.offset);
    } else {
        if (buffer.size() < entry.size)
            buffer.resize(entry.size);
        if (!archive.reader.read_part(entry, 0, {buffer.data(), entry.size}))
            return;  // a READ of it will say so
        data.buf[0].mem = buffer.data();
    }
    fuse_lowlevel_notify_store(archive.session, name_table::inode_of_index(index), 0, &data,
                               static_cast<fuse_buf_copy_flags>(0));
}

// On a push thread: a range of a large entry into the kernel's cache, as
// push_into_cache stores a whole small one.
void push_part_into_cache(const mounted_archive& archive, std::size_t index, push_range range)
{
    const dir_entry& entry = archive.reader.entries()[index];
    fuse_bufvec data = FUSE_BUFVEC_INIT(range.length);
    if (archive.kernel_splices) {
        data.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK | FUSE_BUF_FD_RETRY);
        data.buf[0].fd = archive.source->descriptor();
        data.buf[0].pos = static_cast<off_t>(entry.offset + range.offset);
    } else {
        std::vector<unsigned char>& buffer = read_buffer(range.length);
        if (!archive.reader.read_part(entry, range.offset, {buffer.data(), range.length}))
            return;  // a READ of it will say so
        data.buf[0].mem = buffer.data();
    }
    fuse_lowlevel_notify_store(archive.session, name_table::inode_of_index(index), static_cast<off_t>(range.offset),
                               &data, static_cast<fuse_buf_copy_flags>(0));
}

void on_statfs(fuse_req_t request, fuse_ino_t)
{
    const mounted_archive& archive = archive_of(request);
    std::uint64_t total = 0;
    for (const dir_entry& entry : archive.reader.entries())
        total += entry.size;
    struct statvfs totals {};
    totals.f_bsize = 4096;
    totals.f_frsize = 512;
    totals.f_blocks = (total + 511) / 512;
    totals.f_files = archive.reader.entries().size();
    totals.f_namemax = name_width;
    totals.f_flag = ST_RDONLY;
    fuse_reply_statfs(request, &totals);
}

// The mount is read-only in the kernel too, so these are seldom reached;
// they answer alike whatever reaches them.
void refuse(fuse_req_t request) { fuse_reply_err(request, EROFS); }
void on_setattr(fuse_req_t request, fuse_ino_t, struct stat*, int, fuse_file_info*) { refuse(request); }
void on_mknod(fuse_req_t request, fuse_ino_t, const char*, mode_t, dev_t) { refuse(request); }
void on_mkdir(fuse_req_t request, fuse_ino_t, const char*, mode_t) { refuse(request); }
void on_unlink(fuse_req_t request, fuse_ino_t, const char*) { refuse(request); }
void on_rmdir(fuse_req_t request, fuse_ino_t, const char*) { refuse(request); }
void on_symlink(fuse_req_t request, const char*, fuse_ino_t, const char*) { refuse(request); }
void on_rename(fuse_req_t request, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned) { refuse(request); }
void on_link(fuse_req_t request, fuse_ino_t, fuse_ino_t, const char*) { refuse(request); }
void on_write(fuse_req_t request, fuse_ino_t, const char*, std::size_t, off_t, fuse_file_info*) { refuse(request); }
void on_create(fuse_req_t request, fuse_ino_t, const char*, mode_t, fuse_file_info*) { refuse(request); }
void on_setxattr(fuse_req_t request, fuse_ino_t, const char*, const char*, std::size_t, int) { refuse(request); }
void on_removexattr(fuse_req_t request, fuse_ino_t, const char*) { refuse(request); }

fuse_lowlevel_ops operations()
{
    fuse_lowlevel_ops ops{};
    ops.init = on_init;
    ops.lookup = on_lookup;
    ops.getattr = on_getattr;
    ops.open = on_open;
    ops.opendir = on_opendir;
    ops.readdir = on_readdir;
    ops.readdirplus = on_readdirplus;
    ops.read = on_read;
    ops.statfs = on_statfs;
    ops.setattr = on_setattr;
    ops.mknod = on_mknod;
    ops.mkdir = on_mkdir;
    ops.unlink = on_unlink;
    ops.rmdir = on_rmdir;
    ops.symlink = on_symlink;
    ops.rename = on_rename;
    ops.link = on_link;
    ops.write = on_write;
    ops.create = on_create;
    ops.setxattr = on_setxattr;
    ops.removexattr = on_removexattr;
    return ops;
}

int usage_error(const std::string& message)
{
    std::fprintf(stderr, "zelkfs: %s\n", message.c_str());
    print_usage(stderr);
    return 1;
}

// Frees libfuse's copy of the arguments and the session on every way out.
struct session_guard {
    fuse_args arguments = FUSE_ARGS_INIT(0, nullptr);
    fuse_session* session = nullptr;
    bool mounted = false;
    ~session_guard()
    {
        if (mounted)
            fuse_session_unmount(session);
        if (session != nullptr)
            fuse_session_destroy(session);
        fuse_opt_free_args(&arguments);
    }
};

// Threads that push large entries: on 15 cores a reader left to one thread
// took 5 times as long as from the plain directory, with 3 to 6 threads 1.6
// times; more than 3 contend for the locks of the file's pages, and 4
// measured slower than 3 (see docs/PERFORMANCE.md).  The reader and the
// request loop take a core each, so few cores get fewer.
std::size_t large_push_threads()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    const int cores = ::sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 1;
    return static_cast<std::size_t>(std::clamp(cores - 2, 1, 3));
}

int serve(mounted_archive& archive, const std::string& mount_point)
{
    const mount_settings& settings = archive.settings;
    session_guard guard;
    std::vector<std::string> words{"zelkfs"};
    // Read-only in the kernel, which then refuses every change itself; the
    // kernel checks the modes, as for any other file system.  libfuse reads
    // the list again, unescaping it, and applies ro and rw in order: "ro"
    // comes last, so that it holds whatever came before.
    std::string options = "default_permissions,subtype=zelkfs,fsname=";
    options += escaped_option_value(archive.path);
    for (const std::string& option : settings.fuse_options)
        options.append(1, ',').append(escaped_option_value(option));
    options += ",ro";
    words.push_back("-o");
    words.push_back(options);
    for (std::string& word : words)
        if (fuse_opt_add_arg(&guard.arguments, word.c_str()) != 0) {
            std::fputs("zelkfs: out of memory\n", stderr);
            return 1;
        }

    const fuse_lowlevel_ops ops = operations();
    guard.session = fuse_session_new(&guard.arguments, &ops, sizeof ops, &archive);
    if (guard.session == nullptr)
        return 1;  // libfuse has said why
    archive.session = guard.session;
    // Before the mount appears, so that a signal sent as soon as it is seen
    // unmounts it too.
    hold_ending_signals();
    if (fuse_session_mount(guard.session, mount_point.c_str()) != 0)
        return 1;
    guard.mounted = true;
    // The parent exits once the child stands in for it, with the mount in place.
    if (fuse_daemonize(settings.foreground ? 1 : 0) != 0)
        return 1;

    // Threads start after the fork, which keeps none of them.
    ending_signal_watch signals(guard.session, mount_point);
    if (settings.prefill) {
        std::vector<std::uint32_t> sizes;
        for (const std::size_t index : archive.names.shown())
            sizes.push_back(archive.reader.entries()[index].size);
        archive.prefill = std::make_unique<page_cache_prefill>(
            std::move(sizes), push_budget, [&archive, buffer = std::vector<unsigned char>()](std::size_t at) mutable {
                push_into_cache(archive, at, buffer);
            });
    }
    if (settings.prefill) {
        archive.large_pushes = std::make_unique<large_entry_pushes>(
            large_push_threads(), large_window,
            [&archive](std::size_t index, push_range range) { push_part_into_cache(archive, index, range); });
    }
    int status = 0;
    if (settings.threads) {
        fuse_loop_config* config = fuse_loop_cfg_create();
        status = fuse_session_loop_mt(guard.session, config);
        fuse_loop_cfg_destroy(config);
    } else {
        status = fuse_session_loop(guard.session);
    }
    signals.stop();
    archive.prefill.reset();
    // A push of a large entry may be waiting on pages that a READ the loop
    // will never answer holds, until the unmount ends that READ: so the
    // pushes stop starting here and are joined after it.
    if (archive.large_pushes)
        archive.large_pushes->stop();
    // Before the watch is joined: a watch that woke the loop with a request
    // the loop never read returns once the mount is gone.
    fuse_session_unmount(guard.session);
    guard.mounted = false;
    archive.large_pushes.reset();
    // A signal that ended the loop unmounts, as an unmount from outside does.
    return status == 0 || status == SIGINT || status == SIGTERM || status == SIGHUP ? 0 : 1;
}

int zelkfs_main(int argc, char** argv)
{
    const command_line line = read_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (const usage_fault* fault = std::get_if<usage_fault>(&line))
        return usage_error(fault->message);
    if (const early_exit* early = std::get_if<early_exit>(&line)) {
        if (*early == early_exit::help)
            print_help();
        else
            std::printf("zelkfs %s\n", ZELK_VERSION);
        return status_after_flushing_standard_output(0, "zelkfs");
    }
    const mount_settings& settings = std::get<mount_settings>(line);
    const name_display shown(stderr);
    const std::string path = shown(settings.archive_path);

    std::string why;
    std::optional<archive_source> opened = archive_source::open(settings.archive_path, why);
    if (!opened) {
        std::fprintf(stderr, "zelkfs: %s: %s\n", path.c_str(), why.c_str());
        return 1;
    }
    const auto source = std::make_shared<const archive_source>(std::move(*opened));
    result<archive_reader> reader = archive_reader::open(
        source->length(), [source](std::uint64_t offset, unsigned char* into, std::size_t length) {
            return source->read_at(offset, into, length);
        });
    if (!reader) {
        std::fprintf(stderr, "zelkfs: %s: %s\n", path.c_str(), reader.error().message.c_str());
        return 1;
    }
    // The session and the kernel need the mount point whole: the daemon
    // leaves the working directory.
    char resolved[PATH_MAX];
    if (::realpath(settings.mount_point.c_str(), resolved) == nullptr) {
        std::fprintf(stderr, "zelkfs: %s: %s\n", shown(settings.mount_point).c_str(), std::strerror(errno));
        return 1;
    }
    // FUSE would mount the directory over a file too, and hide the file.
    struct stat point {};
    if (::stat(resolved, &point) != 0 || !S_ISDIR(point.st_mode)) {
        std::fprintf(stderr, "zelkfs: %s: %s\n", shown(settings.mount_point).c_str(), std::strerror(ENOTDIR));
        return 1;
    }

    for (const std::string& warning : reader->warnings())
        std::fprintf(stderr, "zelkfs: %s: %s\n", path.c_str(), warning.c_str());
    name_table names(reader->entries(), [](std::string_view name) { return extraction_refusal(name); });
    for (const hidden_entry& hidden : names.hidden())
        std::fprintf(stderr, "zelkfs: %s: warning: entry '%s' is not shown: %s\n", path.c_str(),
                     shown(hidden.name).c_str(), hidden.reason.c_str());

    auto archive = std::make_unique<mounted_archive>(mounted_archive{
        settings.archive_path, source, std::move(*reader), std::move(names), settings,
        static_cast<uid_t>(settings.uid.value_or(::getuid())), static_cast<gid_t>(settings.gid.value_or(::getgid())),
        nullptr, false, false, false, nullptr, nullptr});
    return serve(*archive, resolved);
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything is opened, so that no file can become a standard stream.
    if (!ensure_standard_descriptors())
        return 1;
    return run_or_report_out_of_memory([&] { return zelkfs_main(argc, argv); }, stderr, "zelkfs: out of memory\n");
}
