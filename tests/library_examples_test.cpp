// Runs the examples of docs/LIBRARY.md, built from the document's own code
// blocks, as a user of the library would run them.
#include "archive_image.hpp"
#include "program_runner.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace zelk_test;

const std::string note = "Packed by write_archive.\n";
const std::string level = "The first level.\n";

// Packs Level1.txt with the writing example; the archive is `example.zelk`.
void write_example(const scratch_dir& dir)
{
    dir.write("Level1.txt", level);
    const run_result run = run_program({ZELK_EXAMPLE_WRITE_ARCHIVE, "example.zelk", "Level1.txt"}, dir.path());
    EXPECT_EQ(run.out, "2 entries, 126 bytes\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST(library_examples, write_archive_packs_the_note_and_the_files)
{
    scratch_dir dir;
    write_example(dir);
    // The note is added first, so its bytes come first; the directory is sorted.
    EXPECT_EQ(dir.read("example.zelk"), header_record(12 + 25 + 17, 2) + note + level +
                                            entry_record("level1.txt", 37, 17) + entry_record("note.txt", 12, 25));

    const run_result missing = run_program({ZELK_EXAMPLE_WRITE_ARCHIVE, "other.zelk", "missing"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err, "");
}

TEST(library_examples, read_entry_and_physfs_mount_print_an_entry)
{
    scratch_dir dir;
    write_example(dir);
    dir.write("truncated.zelk", dir.read("example.zelk").substr(0, 125));
    const struct {
        std::vector<std::string> command;
        std::string out;
        int status;
    } cases[] = {
        {{ZELK_EXAMPLE_READ_ENTRY, "example.zelk", "LEVEL1.txt"},
         "      17 level1.txt\n      25 note.txt\n" + level, 0},
        {{ZELK_EXAMPLE_READ_ENTRY, "example.zelk", "absent"}, "      17 level1.txt\n      25 note.txt\n", 1},
        {{ZELK_EXAMPLE_READ_ENTRY, "truncated.zelk", "note.txt"}, "", 1},
        {{ZELK_EXAMPLE_PHYSFS_MOUNT, "example.zelk", "Note.TXT"}, note, 0},
        {{ZELK_EXAMPLE_PHYSFS_MOUNT, "example.zelk", "absent"}, "", 1},
        {{ZELK_EXAMPLE_PHYSFS_MOUNT, "truncated.zelk", "note.txt"}, "", 1},
    };
    for (const auto& row : cases) {
        if (row.command[0].empty())
            continue;  // built without PhysFS
        SCOPED_TRACE(row.command[0] + " " + row.command[1] + " " + row.command[2]);
        const run_result run = run_program(row.command, dir.path());
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.err.empty(), row.status == 0) << run.err;
    }
}

}  // namespace
