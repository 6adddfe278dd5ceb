// SPDX-License-Identifier: Zlib
// Mounts archives through the real PhysFS with the zelk archiver registered:
// archives that the built zelk packed, ones that the writer made in memory,
// and damaged ones laid out byte by byte.
#include "archive_image.hpp"
#include "memory_physfs_io.hpp"
#include "bindings/physfs/physfs_archiver.hpp"
#include "program_runner.hpp"
#include "scratch_dir.hpp"

#include "zelk/archive_writer.hpp"
#include "zelk/physfs.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <physfs.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zelk_test;
namespace fs = std::filesystem;

class physfs_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(PHYSFS_init(nullptr), 0) << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
        ASSERT_NE(zelk_physfs_register(), 0) << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    }
    void TearDown() override { EXPECT_NE(PHYSFS_deinit(), 0); }
};

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new physfs_environment);

std::string last_error()
{
    return PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
}

// Unmounts at the end of the scope, so that every case starts with an empty
// search path.
class mounted {
public:
    explicit mounted(const fs::path& archive) : name(archive.string())
    {
        ok = PHYSFS_mount(name.c_str(), "/", 0) != 0;
    }
    mounted(const std::string& name, const std::string& bytes) : name(name)
    {
        PHYSFS_Io* io = make_memory_physfs_io(std::make_shared<const std::string>(bytes));
        ok = PHYSFS_mountIo(io, name.c_str(), "/", 0) != 0;
        if (!ok)
            io->destroy(io);
    }
    ~mounted()
    {
        if (ok) {
            EXPECT_NE(PHYSFS_unmount(name.c_str()), 0) << last_error();
        }
    }
    mounted(const mounted&) = delete;
    mounted& operator=(const mounted&) = delete;
    explicit operator bool() const { return ok; }

private:
    std::string name;
    bool ok = false;
};

struct file_closer {
    void operator()(PHYSFS_File* file) const { EXPECT_NE(PHYSFS_close(file), 0) << last_error(); }
};
using physfs_file = std::unique_ptr<PHYSFS_File, file_closer>;

physfs_file open_read(const std::string& name)
{
    return physfs_file(PHYSFS_openRead(name.c_str()));
}

std::string read_all(PHYSFS_File* file)
{
    std::string bytes(static_cast<std::size_t>(PHYSFS_fileLength(file)), '\0');
    EXPECT_EQ(PHYSFS_readBytes(file, bytes.data(), bytes.size()), static_cast<PHYSFS_sint64>(bytes.size()))
        << last_error();
    return bytes;
}

std::string read_some(PHYSFS_File* file, std::size_t length)
{
    std::string bytes(length, '\0');
    const PHYSFS_sint64 got = PHYSFS_readBytes(file, bytes.data(), length);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
}

// Every name the archiver gives, in its order: PHYSFS_enumerateFiles would
// sort them and drop repeats itself.
std::vector<std::string> listed(const char* directory)
{
    std::vector<std::string> names;
    const auto collect = [](void* data, const char*, const char* name) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(name);
        return PHYSFS_ENUM_OK;
    };
    EXPECT_NE(PHYSFS_enumerate(directory, collect, &names), 0) << last_error();
    return names;
}

std::string folded(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return name;
}

// The files of the archives that zelk packs here, by the names they have on
// disk: small and large, empty, one longer than the name field.
const std::map<std::string, std::string>& packed_files()
{
    static const std::map<std::string, std::string> files = {
        {"A.TXT", "abcde"},
        {"b.bin", patterned_bytes(300000, 1)},
        {"empty", ""},
        {"Name-Longer-Than-The-Field-Holds.dat", patterned_bytes(1000, 2)},
        {"Mixed.Case", patterned_bytes(70001, 3)},
    };
    return files;
}

// Packs `files` with the built zelk into dir/name and gives its path.
fs::path pack(const scratch_dir& dir, const std::string& name, const std::map<std::string, std::string>& files)
{
    const fs::path inputs = dir / (name + ".inputs");
    for (const auto& [file, contents] : files)
        dir.write(inputs.filename() / file, contents);
    const run_result run = run_named("zelk", {"../" + name}, inputs);
    EXPECT_EQ(run.status, 0) << run.out;
    return dir / name;
}

std::vector<unsigned char> bytes_of(const std::string& text)
{
    return {text.begin(), text.end()};
}

TEST(physfs_archiver, reads_every_entry_that_zelk_packed)
{
    scratch_dir dir;
    const mounted archive(pack(dir, "packed.zelk", packed_files()));
    ASSERT_TRUE(archive) << last_error();

    std::vector<std::string> expected_names;
    for (const auto& [name, contents] : packed_files())
        expected_names.push_back(folded(name.substr(0, 28)));
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(listed("/"), expected_names);

    for (const auto& [name, contents] : packed_files()) {
        SCOPED_TRACE(name);
        PHYSFS_Stat stat;
        ASSERT_NE(PHYSFS_stat(name.c_str(), &stat), 0) << last_error();
        EXPECT_EQ(stat.filesize, static_cast<PHYSFS_sint64>(contents.size()));
        EXPECT_EQ(stat.filetype, PHYSFS_FILETYPE_REGULAR);
        EXPECT_EQ(stat.readonly, 1);
        const physfs_file file = open_read(name);
        ASSERT_NE(file, nullptr) << last_error();
        EXPECT_EQ(PHYSFS_fileLength(file.get()), static_cast<PHYSFS_sint64>(contents.size()));
        EXPECT_EQ(read_all(file.get()), contents);
        EXPECT_NE(PHYSFS_eof(file.get()), 0);
        EXPECT_EQ(read_some(file.get(), 1), "");
    }
}

TEST(physfs_archiver, looks_names_up_whatever_their_case)
{
    scratch_dir dir;
    const mounted archive(pack(dir, "packed.zelk", packed_files()));
    ASSERT_TRUE(archive) << last_error();

    const struct {
        const char* request;
        const char* contents_of;  // null: not found
    } cases[] = {
        {"A.TXT", "A.TXT"},
        {"a.txt", "A.TXT"},
        {"a.TxT", "A.TXT"},
        {"MIXED.CASE", "Mixed.Case"},
        {"mixed.case", "Mixed.Case"},
        // Cut to the field's 28 bytes, as the packer cut it.
        {"name-longer-than-the-field-h", "Name-Longer-Than-The-Field-Holds.dat"},
        {"NAME-LONGER-THAN-THE-FIELD-HOLDS.DAT", "Name-Longer-Than-The-Field-Holds.dat"},
        {"A.TX", nullptr},
        {"A.TXT2", nullptr},
        {"b.bin/A.TXT", nullptr},
        {"sub/a.txt", nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.request);
        const physfs_file file = open_read(row.request);
        if (row.contents_of == nullptr) {
            EXPECT_EQ(PHYSFS_exists(row.request), 0);
            EXPECT_EQ(file, nullptr);
            continue;
        }
        EXPECT_NE(PHYSFS_exists(row.request), 0);
        ASSERT_NE(file, nullptr) << last_error();
        EXPECT_EQ(read_all(file.get()), packed_files().at(row.contents_of));
    }
    const physfs_file missing = open_read("c.txt");
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_NOT_FOUND);
}

TEST(physfs_archiver, seeks_tells_and_keeps_each_open_file_apart)
{
    scratch_dir dir;
    const mounted archive(pack(dir, "packed.zelk", packed_files()));
    ASSERT_TRUE(archive) << last_error();
    const std::string& contents = packed_files().at("b.bin");
    const auto length = static_cast<PHYSFS_uint64>(contents.size());

    const physfs_file first = open_read("b.bin");
    const physfs_file second = open_read("B.BIN");
    ASSERT_NE(first, nullptr) << last_error();
    ASSERT_NE(second, nullptr) << last_error();
    EXPECT_EQ(read_some(first.get(), 1000), contents.substr(0, 1000));
    EXPECT_EQ(PHYSFS_tell(first.get()), 1000);
    EXPECT_EQ(PHYSFS_tell(second.get()), 0);
    EXPECT_EQ(read_some(second.get(), 10), contents.substr(0, 10));

    ASSERT_NE(PHYSFS_seek(first.get(), 250000), 0) << last_error();
    EXPECT_EQ(PHYSFS_tell(first.get()), 250000);
    EXPECT_EQ(read_some(first.get(), 100), contents.substr(250000, 100));
    EXPECT_EQ(read_some(second.get(), 10), contents.substr(10, 10));

    // A read that runs over the end gives what there is.
    ASSERT_NE(PHYSFS_seek(first.get(), length - 5), 0) << last_error();
    EXPECT_EQ(read_some(first.get(), 100), contents.substr(contents.size() - 5));
    ASSERT_NE(PHYSFS_seek(first.get(), length), 0) << last_error();
    EXPECT_NE(PHYSFS_eof(first.get()), 0);
    EXPECT_EQ(PHYSFS_seek(first.get(), length + 1), 0);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_PAST_EOF);
    ASSERT_NE(PHYSFS_seek(first.get(), 0), 0) << last_error();
    EXPECT_EQ(read_all(first.get()), contents);
}

// A file opened from the mount, and one opened after, read the archive that
// the mount checked, even once another archive has been renamed over its
// path: nothing is read by opening the path again.
TEST(physfs_archiver, keeps_reading_the_checked_archive_after_a_rename_over_it)
{
    scratch_dir dir;
    const std::map<std::string, std::string> first_files = {{"a.txt", std::string(5000, '1')}};
    const std::map<std::string, std::string> second_files = {{"a.txt", std::string(5000, '2')}};
    const fs::path v1 = pack(dir, "v1.zelk", first_files);
    const fs::path v2 = pack(dir, "v2.zelk", second_files);
    const mounted archive(v1);
    ASSERT_TRUE(archive) << last_error();
    const physfs_file before = open_read("a.txt");
    ASSERT_NE(before, nullptr) << last_error();
    EXPECT_EQ(read_some(before.get(), 10), std::string(10, '1'));

    fs::rename(v2, v1);
    EXPECT_EQ(read_some(before.get(), 4990), std::string(4990, '1'));
    const physfs_file after = open_read("a.txt");
    ASSERT_NE(after, nullptr) << last_error();
    EXPECT_EQ(read_all(after.get()), std::string(5000, '1'));
}

// PhysFS lets each open file be read from a thread of its own.
TEST(physfs_archiver, reads_entries_from_several_threads_at_once)
{
    scratch_dir dir;
    std::map<std::string, std::string> files;
    for (unsigned i = 0; i < 4; ++i)
        files["part" + std::to_string(i)] = patterned_bytes(200000 + i, 10 + i);
    const mounted archive(pack(dir, "parts.zelk", files));
    ASSERT_TRUE(archive) << last_error();

    std::vector<std::thread> readers;
    std::vector<int> mismatches(files.size(), 0);
    std::size_t slot = 0;
    for (const auto& [name, contents] : files) {
        readers.emplace_back([&, slot, name = name, contents = &contents] {
            const physfs_file file = open_read(name);
            for (int round = 0; file != nullptr && round < 20; ++round) {
                // Small reads interleave with the other threads' seeks.
                std::string got;
                PHYSFS_seek(file.get(), 0);
                for (std::string more = "-"; !more.empty() && got.size() < contents->size();)
                    got += more = read_some(file.get(), 4093);
                mismatches[slot] += got != *contents;
            }
            if (file == nullptr)
                mismatches[slot] = -1;
        });
        ++slot;
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(mismatches, std::vector<int>(files.size(), 0));
}

// PhysFS reads a nested archive through the outer archive's entry, and its
// archiver gives each entry a duplicate of that entry's Io.
TEST(physfs_archiver, mounts_an_archive_stored_inside_another)
{
    scratch_dir dir;
    const fs::path inner = pack(dir, "inner.zelk", packed_files());
    const mounted outer(pack(dir, "outer.zelk", {{"Inner.zelk", read_file(inner)}, {"note", "n"}}));
    ASSERT_TRUE(outer) << last_error();

    PHYSFS_File* handle = PHYSFS_openRead("INNER.ZELK");
    ASSERT_NE(handle, nullptr) << last_error();
    ASSERT_NE(PHYSFS_mountHandle(handle, "inner.zelk", "/inner", 1), 0) << last_error();
    for (const auto& [name, contents] : packed_files()) {
        SCOPED_TRACE(name);
        const physfs_file file = open_read("inner/" + name);
        ASSERT_NE(file, nullptr) << last_error();
        EXPECT_EQ(read_all(file.get()), contents);
    }
    // Unmounting closes the handle.
    EXPECT_NE(PHYSFS_unmount("inner.zelk"), 0) << last_error();
}

TEST(physfs_archiver, lists_a_repeated_name_once_and_opens_its_first_entry)
{
    std::vector<unsigned char> image;
    zelk::archive_writer writer(std::make_unique<zelk::memory_sink>(image));
    for (const auto& [name, contents] : {std::pair{"same", "first"}, {"SAME", "second"}, {"other", "o"}})
        ASSERT_TRUE(writer.add_bytes(name, bytes_of(contents)));
    ASSERT_TRUE(writer.finish());
    const mounted archive("memory.zelk", std::string(image.begin(), image.end()));
    ASSERT_TRUE(archive) << last_error();

    EXPECT_EQ(listed("/"), (std::vector<std::string>{"other", "same"}));
    const physfs_file file = open_read("Same");
    ASSERT_NE(file, nullptr) << last_error();
    EXPECT_EQ(read_all(file.get()), "first");
}

TEST(physfs_archiver, passes_over_names_that_no_path_can_reach)
{
    const std::string data = "12345";
    // No packer stores these names, so the reader calls such an archive damaged.
    for (const char* unreachable : {"..", "a/b"}) {
        SCOPED_TRACE(unreachable);
        const mounted refused("odd.zelk", header_record(12 + 5, 2) + data + entry_record(unreachable, 12, 0) +
                                              entry_record("plain", 12, 5));
        EXPECT_FALSE(refused);
    }
    // Empty entries share their offset with the data that follows them.
    const std::string image = header_record(12 + 5, 3) + data + entry_record("a\\b", 12, 0) +
                              entry_record("c:d", 12, 0) + entry_record("plain", 12, 5);
    ASSERT_TRUE(decode_archive(image));
    const mounted archive("odd.zelk", image);
    ASSERT_TRUE(archive) << last_error();

    EXPECT_EQ(listed("/"), std::vector<std::string>{"plain"});
    EXPECT_EQ(PHYSFS_exists("a/b"), 0);
    EXPECT_EQ(PHYSFS_exists("a"), 0);
    const physfs_file file = open_read("PLAIN");
    ASSERT_NE(file, nullptr) << last_error();
    EXPECT_EQ(read_all(file.get()), data);
}

TEST(physfs_archiver, refuses_to_mount_damaged_and_incomplete_archives)
{
    scratch_dir dir;
    const std::string packed = read_file(pack(dir, "packed.zelk", {{"a", "aaaa"}, {"b", "bb"}}));

    // What a run that stopped leaves where it writes the archive in place:
    // the placeholder header and the data written so far.
    const std::string incomplete = header_record(0, 0) + "a" + std::string(65000, 'b');

    std::string overlap = packed;
    overlap.replace(packed.size() - 8, 4, le32(13));  // b starts inside a
    const std::string unsorted = header_record(12 + 2, 2) + "xy" + entry_record("y", 13, 1) + entry_record("x", 12, 1);
    const struct {
        const char* what;
        std::string bytes;
        PHYSFS_ErrorCode code;
    } cases[] = {
        {"incomplete", incomplete, PHYSFS_ERR_CORRUPT},
        {"placeholder alone", header_record(0, 0), PHYSFS_ERR_CORRUPT},
        {"truncated by a byte", packed.substr(0, packed.size() - 1), PHYSFS_ERR_CORRUPT},
        {"header alone", packed.substr(0, 12), PHYSFS_ERR_CORRUPT},
        {"one byte too many", packed + "x", PHYSFS_ERR_CORRUPT},
        {"directory offset off", header_record(13, 2) + packed.substr(12), PHYSFS_ERR_CORRUPT},
        {"overlapping entries", overlap, PHYSFS_ERR_CORRUPT},
        {"unsorted directory", unsorted, PHYSFS_ERR_CORRUPT},
        // Not ours: another archiver may try it, but none takes it.
        {"other magic", "ZELL" + packed.substr(4), PHYSFS_ERR_UNSUPPORTED},
        {"magic cut short", "ZEL", PHYSFS_ERR_UNSUPPORTED},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        ASSERT_FALSE(decode_archive(row.bytes));
        dir.write("damaged.zelk", row.bytes);
        const mounted archive(dir / "damaged.zelk");
        EXPECT_FALSE(archive);
        EXPECT_EQ(PHYSFS_getLastErrorCode(), row.code);
    }
}

// PhysFS asks archives in the search path only to read, and opens a write
// directory's file for writing (emptying it) before any archiver sees it; the
// archiver's own entry points must still refuse every change.
TEST(physfs_archiver, refuses_every_change_as_read_only)
{
    scratch_dir dir;
    const fs::path packed = pack(dir, "packed.zelk", {{"a", "aaaa"}, {"b", "0123456789"}});
    const PHYSFS_Archiver& archiver = zelk::physfs_archiver();
    const auto bytes = std::make_shared<const std::string>(read_file(packed));
    int claimed = 0;
    PHYSFS_Io* for_writing = make_memory_physfs_io(bytes);
    EXPECT_EQ(archiver.openArchive(for_writing, "packed.zelk", 1, &claimed), nullptr);
    EXPECT_EQ(claimed, 1);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_READ_ONLY);
    for_writing->destroy(for_writing);

    void* opened = archiver.openArchive(make_memory_physfs_io(bytes), "packed.zelk", 0, &claimed);
    ASSERT_NE(opened, nullptr) << last_error();
    EXPECT_EQ(claimed, 1);
    for (const char* name : {"a", "new"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(archiver.openWrite(opened, name), nullptr);
        EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_READ_ONLY);
        EXPECT_EQ(archiver.openAppend(opened, name), nullptr);
        EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_READ_ONLY);
        EXPECT_EQ(archiver.remove(opened, name), 0);
        EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_READ_ONLY);
        EXPECT_EQ(archiver.mkdir(opened, name), 0);
        EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_READ_ONLY);
    }

    PHYSFS_Io* entry = archiver.openRead(opened, "B");
    ASSERT_NE(entry, nullptr) << last_error();
    EXPECT_EQ(entry->write(entry, "x", 1), -1);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_READ_ONLY);

    // A duplicate starts at the entry's beginning and moves on its own.
    char got[4];
    ASSERT_NE(entry->seek(entry, 6), 0);
    PHYSFS_Io* copy = entry->duplicate(entry);
    ASSERT_NE(copy, nullptr) << last_error();
    EXPECT_EQ(copy->tell(copy), 0);
    EXPECT_EQ(copy->length(copy), 10);
    ASSERT_EQ(copy->read(copy, got, 4), 4);
    EXPECT_EQ(std::string(got, 4), "0123");
    ASSERT_EQ(entry->read(entry, got, 4), 4);
    EXPECT_EQ(std::string(got, 4), "6789");
    EXPECT_EQ(entry->read(entry, got, 4), 0);
    EXPECT_EQ(copy->tell(copy), 4);
    // Each Io lives on its own: the archive may close before either.
    archiver.closeArchive(opened);
    entry->destroy(entry);
    ASSERT_EQ(copy->read(copy, got, 4), 4);
    EXPECT_EQ(std::string(got, 4), "4567");
    copy->destroy(copy);
}

}  // namespace
