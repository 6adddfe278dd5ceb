// SPDX-License-Identifier: Zlib
// Runs the examples of docs/LIBRARY.md, built from the document's own code
// blocks, as a user of the library would run them.  The C examples do what
// the C++ ones do, through zelk.h, and must give the same results.
#include "archive_image.hpp"
#include "program_runner.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace zelk_test;

// Runs the example programs in scratch directories and compares their output, exit status and
// archive bytes with exact expected values. The tests of reading start from write_example, which
// makes and checks the archive that they read whole or cut short. The lengths of the two texts
// here, 25 and 17 bytes, are built into the expected sizes, offsets and listings below, so a
// change to either text means changing those too.
const std::string note = "Packed by write_archive.\n";
const std::string level = "The first level.\n";

const char* const writers[] = {ZELK_EXAMPLE_WRITE_ARCHIVE, ZELK_EXAMPLE_C_WRITE_ARCHIVE};
const char* const readers[] = {ZELK_EXAMPLE_READ_ENTRY, ZELK_EXAMPLE_C_READ_ENTRY};

// Packs Level1.txt with a writing example; the archive is `example.zelk`.
void write_example(const scratch_dir& dir, const char* writer = ZELK_EXAMPLE_WRITE_ARCHIVE)
{
    dir.write("Level1.txt", level);
    const run_result run = run_program({writer, "example.zelk", "Level1.txt"}, dir.path());
    // The sum is a 12-byte header, 25 + 17 bytes of contents and two directory records of 36
    // bytes: 12 + 42 + 72 = 126.
    EXPECT_EQ(run.out, "2 entries, 126 bytes\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST(library_examples, write_archive_packs_the_note_and_the_files)
{
    for (const char* writer : writers) {
        SCOPED_TRACE(writer);
        // A new directory for each writer, so that one's archive cannot pass for the other's.
        scratch_dir dir;
        write_example(dir, writer);
        // The note is added first, so its bytes come first; the directory is sorted.
        EXPECT_EQ(dir.read("example.zelk"), header_record(12 + 25 + 17, 2) + note + level +
                                                entry_record("level1.txt", 37, 17) + entry_record("note.txt", 12, 25));

        const run_result missing = run_program({writer, "other.zelk", "missing"}, dir.path());
        EXPECT_EQ(missing.status, 1);
        EXPECT_NE(missing.err.find("missing: "), std::string::npos) << missing.err;
        EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
    }
}

TEST(library_examples, read_entry_and_physfs_mount_print_an_entry)
{
    scratch_dir dir;
    write_example(dir);
    // One byte short of the 126, so the cut falls in the last directory record while the contents
    // stay whole.
    dir.write("truncated.zelk", dir.read("example.zelk").substr(0, 125));
    struct row {
        std::vector<std::string> command;
        std::string out;
        int status;
    };
    std::vector<row> cases = {
        {{ZELK_EXAMPLE_PHYSFS_MOUNT, "example.zelk", "Note.TXT"}, note, 0},
        {{ZELK_EXAMPLE_PHYSFS_MOUNT, "example.zelk", "absent"}, "", 1},
        {{ZELK_EXAMPLE_PHYSFS_MOUNT, "truncated.zelk", "note.txt"}, "", 1},
    };
    for (const char* reader : readers) {
        // The entry is found whatever the case of the name asked for, and its bytes follow the
        // listing.
        cases.push_back({{reader, "example.zelk", "LEVEL1.txt"}, "      17 level1.txt\n      25 note.txt\n" + level, 0});
        // The listing is printed before the lookup fails, so it is expected here too; the
        // truncated archive fails before any listing.
        cases.push_back({{reader, "example.zelk", "absent"}, "      17 level1.txt\n      25 note.txt\n", 1});
        cases.push_back({{reader, "truncated.zelk", "note.txt"}, "", 1});
    }
    for (const row& row : cases) {
        if (row.command[0].empty())
            continue;  // built without PhysFS
        SCOPED_TRACE(row.command[0] + " " + row.command[1] + " " + row.command[2]);
        const run_result run = run_program(row.command, dir.path());
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.status, row.status);
        // Checks both ways: a failure must say something on standard error, and a success must
        // leave it empty.
        EXPECT_EQ(run.err.empty(), row.status == 0) << run.err;
    }
}

TEST(library_examples, read_entry_gives_the_faults_message_from_c_as_from_cpp)
{
    scratch_dir dir;
    write_example(dir);
    dir.write("truncated.zelk", dir.read("example.zelk").substr(0, 125));
    for (const std::string archive : {"no-such.zelk", "truncated.zelk"}) {
        SCOPED_TRACE(archive);
        const run_result cpp = run_program({ZELK_EXAMPLE_READ_ENTRY, archive, "a"}, dir.path());
        const run_result c = run_program({ZELK_EXAMPLE_C_READ_ENTRY, archive, "a"}, dir.path());
        // With position 0, rfind can match only at the start, so this tests that the message
        // begins with the archive's name.
        EXPECT_EQ(cpp.err.rfind(archive + ": ", 0), 0u) << cpp.err;
        EXPECT_EQ(c.err, cpp.err);
        EXPECT_EQ(c.status, 1);
    }
}

TEST(library_examples, memory_archive_writes_and_reads_in_memory)
{
    scratch_dir dir;
    const run_result run = run_program({ZELK_EXAMPLE_MEMORY_ARCHIVE}, dir.path());
    // By the same layout, 97 bytes less 12 and 2 * 36 leave 13 bytes of contents for the two
    // entries; the rejected name adds none.
    EXPECT_EQ(run.out, "notes/a.txt: invalid_name\n97 bytes, 2 entries; a.txt: first\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

}  // namespace
