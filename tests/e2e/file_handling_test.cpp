// What a run reads, copies and deletes when Config.ini names files it must not touch: a name that
// leads out of the tool's folder, or one of the tool's own files. Both programs, in this process on
// the virtual clock, against the simulated machine: the part that names such a file fails with a
// run-log line naming it and is written from nothing else, and the tool's own files and the files
// outside its folder are as they were. The hub chip files alone are read where their names lead.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/e2e/console_fixture.h"
#include "tests/e2e/windowed_fixture.h"

namespace e2e {
namespace {

struct FileCase {
    const char* name;
    DockParts older;                     // the parts at the dock's release: flagged
    std::function<void(Machine&)> edit;  // Config.ini and the files it names
    std::vector<std::string> logLines;   // lines the run log holds, each naming the file
    DockParts after;                     // the parts that hold the new release afterwards
    std::vector<std::string> untouched;  // files of the machine folder, as they were
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

// A shipped file of the tool's "RZ3\" copied to another place of the machine.
void CopyShipped(Machine& m, const std::string& shipped, const fs::path& to) {
    fs::copy_file(m.ToolFolder() / "RZ3" / shipped, m.MachineFolder() / to,
                  fs::copy_options::overwrite_existing);
}

const FileCase kCases[] = {
    {"RealtekImageOutsideTheFolder",
     DockParts{false, false, false, false, true},
     [](Machine& m) {
         CopyShipped(m, sim::kRealtekFile, "victim.txt");
         m.SetConfig("RZ3_FILES", "Realtek_File", "..\\victim.txt");
     },
     {"Staging: \"..\\victim.txt\" is not a plain file name, not copied\r\n",
      "WriteRealtekEeprom: \"..\\victim.txt\" is not a plain file name, not written!\r\n"},
     DockParts{.audio = false},
     {"victim.txt"}},
    {"CypressImageOutsideTheFolder",
     DockParts{true, false, false, false, false},
     [](Machine& m) {
         const std::string shipped = m.Config("RZ3_FILES", "HX3_File1");
         CopyShipped(m, shipped, "hx3.bin");
         m.SetConfig("RZ3_FILES", "HX3_File1", "..\\hx3.bin");
     },
     {"RunCypressUpdater: \"..\\hx3.bin\" is not a plain file name, update not started!\r\n"},
     DockParts{.cypress = false},
     {"hx3.bin"}},
    // The tool's own Config.ini named as the audio image, with a file of that name in "RZ3\".
    {"ConfigIniAsTheRealtekImage",
     DockParts{false, false, false, false, true},
     [](Machine& m) {
         m.SetConfig("RZ3_FILES", "Realtek_File", "Config.ini");
         CopyShipped(m, sim::kRealtekFile, fs::path(sim::kProgramFolder) / "RZ3" / "Config.ini");
     },
     {"Staging: \"Config.ini\" is one of the tool's own files, not copied\r\n",
      "WriteRealtekEeprom: \"Config.ini\" is one of the tool's own files, not written!\r\n"},
     DockParts{.audio = false},
     {"program/Config.ini"}},
    // The run log named as a Cypress image: the run log stays, and says why the part failed.
    {"RunLogAsACypressImage",
     DockParts{true, false, false, false, false},
     [](Machine& m) {
         const std::string shipped = m.Config("RZ3_FILES", "CCG4_File1");
         m.SetConfig("RZ3_FILES", "CCG4_File1", "Tavrin_USB-C_Dock_Z9.log");
         CopyShipped(m, shipped,
                     fs::path(sim::kProgramFolder) / "RZ3" / "Tavrin_USB-C_Dock_Z9.log");
     },
     {"Staging: \"Tavrin_USB-C_Dock_Z9.log\" is one of the tool's own files, not copied\r\n",
      "RunCypressUpdater: \"Tavrin_USB-C_Dock_Z9.log\" is one of the tool's own files, update "
      "not started!\r\n"},
     DockParts{.cypress = false},
     {"program/Config.ini"}},
};

class FileHandlingTest : public ::testing::TestWithParam<FileCase> {
  protected:
    // The machine with the case's edits; the files that must stay as they are, read.
    static std::vector<std::string> Arrange(Machine& m, const FileCase& c) {
        MachineSpec spec;
        spec.older = c.older;
        spec.autoLaunch = true;
        m.Lay(spec);
        m.SetConfig("Firmware Update", "PrintTimeStamp", "0");
        c.edit(m);
        std::vector<std::string> before;
        for (const std::string& file : c.untouched) {
            before.push_back(ReadFile(m.MachineFolder() / file));
        }
        return before;
    }
    static std::string ReadFile(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The windowed tool's road: its one box, the end that starts with `end`.
    static void RunWindowed(const FileCase& c, const std::wstring& end) {
        WindowedProgram program;
        const std::vector<std::string> before = Arrange(program.machine, c);
        program.NewRun();
        program.Run();
        ASSERT_EQ(program.Boxes().size(), 1u);
        EXPECT_TRUE(program.Boxes()[0].starts_with(L"Tavrin USB-C Z9 Dock|" + end))
            << platform::WideToUtf8(program.Boxes()[0]);
        EXPECT_TRUE(program.toolkit().QuitRequested());
        ExpectMachine(program.machine, c, before);
    }
    static void ExpectMachine(const Machine& m, const FileCase& c,
                              const std::vector<std::string>& before) {
        const std::string log = m.RunLog();
        for (const std::string& line : c.logLines) {
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        }
        EXPECT_EQ(m.Updated(), c.after);
        EXPECT_EQ(m.StagedLeft(), std::vector<std::string>{});
        EXPECT_FALSE(m.GpioOn());
        for (std::size_t i = 0; i < c.untouched.size(); ++i) {
            EXPECT_EQ(ReadFile(m.MachineFolder() / c.untouched[i]), before[i]) << c.untouched[i];
        }
    }
};

TEST_P(FileHandlingTest, ConsoleFailsThePartAndTouchesNothingElse) {
    const FileCase& c = GetParam();
    ConsoleProgram program;
    const std::vector<std::string> before = Arrange(program.machine, c);
    EXPECT_EQ(program.Run(), 2);
    const std::string out = program.Transcript();
    EXPECT_NE(out.find("The update failed: "), std::string::npos) << out;
    EXPECT_EQ(out.find("successful"), std::string::npos) << out;
    ExpectMachine(program.machine, c, before);
}

TEST_P(FileHandlingTest, WindowedFailsThePartAndTouchesNothingElse) {
    RunWindowed(GetParam(), L"The update failed: ");
}

INSTANTIATE_TEST_SUITE_P(Files, FileHandlingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The hub chip files are read where their configured names lead, as the tools resolve them against
// their folder, whatever staging makes of the names: the chips are programmed from them.
const FileCase kHubChipCases[] = {
    {"HubChipFirmwareOutsideTheFolder",
     DockParts{false, true, false, true, false},
     [](Machine& m) {
         CopyShipped(m, sim::kSorvinFile, "outside_fw.bin");
         m.SetConfig("RZ3_FILES", "Sorvin_File", "..\\outside_fw.bin");
     },
     {"Staging: \"..\\outside_fw.bin\" is not a plain file name, not copied\r\n"},
     DockParts{},
     {"outside_fw.bin"}},
    // Port#2's own driver in a subfolder, which staging never copies.
    {"HubChipDriverInASubfolder",
     DockParts{false, true, false, true, false},
     [](Machine& m) {
         m.SetConfig("RZ3_FILES", "DriverFilePathP2",
                     std::string("RZ3\\") + sim::kSorvinDriverFile);
     },
     {},
     DockParts{},
     {}},
};

class HubChipFileTest : public FileHandlingTest {};

TEST_P(HubChipFileTest, ConsoleProgramsTheChipsFromThem) {
    const FileCase& c = GetParam();
    ConsoleProgram program;
    const std::vector<std::string> before = Arrange(program.machine, c);
    EXPECT_EQ(program.Run(), 0) << program.Transcript();
    ExpectMachine(program.machine, c, before);
}

TEST_P(HubChipFileTest, WindowedProgramsTheChipsFromThem) {
    RunWindowed(GetParam(), L"The update is successful.");
}

INSTANTIATE_TEST_SUITE_P(Files, HubChipFileTest, ::testing::ValuesIn(kHubChipCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
