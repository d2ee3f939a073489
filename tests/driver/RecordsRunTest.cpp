// Production records of whole runs through the console front end on the emulated bench: what
// the store keeps matches the bench's report, the records program lists and exports it, and a
// handheld seen before is said to be tuned already.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/ConsoleFrontEnd.h"
#include "app/RecordsTool.h"
#include "firmware/Packages.h"
#include "records/RecordStore.h"
#include "records/Spool.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kDemo = DEMO_PACKAGES_DIR;

class RecordsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tptune-records-run-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* f : {"tpftune.tpf", "srvftune.sff"}) fs::copy_file(kDemo + "/" + f, dir_ / f);
    // The program file: a plain program without a firmware bundle (this test itself).
    fs::copy_file(ProgramFileName(nullptr), dir_ / "tptune-cli");
    // Standard input that has ended.
    std::ofstream(dir_ / "no-input", std::ios::binary).close();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A bench run of the console front end; standard output is kept in out.
  int Run(TCliOptions o, std::string& out, std::string* err = nullptr) {
    o.bench = true;
    if (o.rfModem.empty()) o.rfModem = kDemo + "/rfmodem.tpf";
    o.eeprom = kDemo + "/eeprom.tpf";
    o.serverFirmware = kDemo + "/server.sff";
    std::ostringstream sout, serr;
    const int noInput = open((dir_ / "no-input").string().c_str(), O_RDONLY);
    TCliIo io{sout, serr, noInput, false, nullptr, {}};
    const int status = RunCli(o, (dir_ / "tptune-cli").string(), io);
    close(noInput);
    out = sout.str();
    if (err) *err = serr.str();
    return status;
  }

  int Tool(const std::vector<std::string>& args, std::string& out) {
    std::ostringstream sout, serr;
    const int status = RunRecordsTool(args, (dir_ / "tptune-records").string(), sout, serr);
    out = sout.str() + serr.str();
    return status;
  }

  std::vector<TTuningRecord> Stored(const std::string& location) {
    std::vector<TTuningRecord> records;
    OpenRecordStore(location, TStoreOpen::kExisting)->Export({}, [&](const TTuningRecord& r) {
      records.push_back(r);
    });
    return records;
  }

  fs::path dir_;
};

// The JSON lines of the devices (the run's last JSON line, with the count of records that wait,
// is not one).
std::vector<json> JsonLines(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == '{' && json::parse(line).contains("uid"))
      lines.push_back(json::parse(line));
  return lines;
}

json LastJsonLine(const std::string& out) {
  json last;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == '{') last = json::parse(line);
  return last;
}

TEST(RecordsOptions, TheConsoleTakesWhereRecordsGoAndJson) {
  TCliOptions o;
  ASSERT_FALSE(ParseCliOptions({"--records", "postgresql://db/line", "--json"}, o));
  EXPECT_EQ(o.records, "postgresql://db/line");
  EXPECT_TRUE(o.json);
  TCliOptions none;
  ASSERT_FALSE(ParseCliOptions({"--records", "none"}, none));
  EXPECT_EQ(none.records, "none");
  EXPECT_FALSE(none.json);
  TCliOptions bad;
  EXPECT_EQ(ParseCliOptions({"--records"}, bad).value_or(""), "option --records needs a value");
}

TEST_F(RecordsRun, ThreeHandheldsLeaveThreeRecordsThatMatchTheBench) {
  const std::string db = (dir_ / "line.db").string();
  TCliOptions o;
  o.restoreServer = true;
  o.answers = {"ok", "yes", "yes", "no"};
  o.records = db;
  o.json = true;
  o.operatorName = "Jo Tuner";
  o.workOrder = "WO-117";
  o.benchReport = (dir_ / "report.json").string();
  std::string out;
  ASSERT_EQ(Run(o, out), 0) << out;
  json report;
  std::ifstream(dir_ / "report.json") >> report;

  const std::vector<TTuningRecord> records = Stored(db);
  ASSERT_EQ(records.size(), 3u);
  // One run, each handheld's first attempt, who and what for.
  EXPECT_EQ(records[0].RunId.size(), 32u);
  for (const TTuningRecord& r : records) {
    EXPECT_EQ(r.RunId, records[0].RunId);
    EXPECT_EQ(r.Attempt, 1);
    EXPECT_EQ(r.Operator, "Jo Tuner");
    EXPECT_EQ(r.WorkOrder, "WO-117");
    // The limits it was judged against, a verdict for each cycle.
    const json limits = json::parse(r.Limits);
    EXPECT_EQ(limits["min_packets"], 8);
    EXPECT_EQ(limits["cycles"].size(), r.Cycles.size());
    EXPECT_EQ(limits["new_comp"], "pass");
    EXPECT_EQ(limits["cycles"].back()["packets"], "pass");
    EXPECT_EQ(limits["cycles"].back()["afc_spread"], "pass");
    for (size_t c = 0; c < r.Cycles.size(); ++c)
      EXPECT_EQ(limits["cycles"][c]["packets"], r.Cycles[c].Packets >= 8 ? "pass" : "below");
  }
  // The third handheld's crystal is far off: its search cycles saw too few packets.
  EXPECT_EQ(json::parse(records[2].Limits)["cycles"][0]["packets"], "below");
  const json& server = report["server"];
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TTuningRecord& r = records[i];
    const json& h = report["handhelds"][i];
    EXPECT_EQ(r.Outcome, kRecordCompleted);
    EXPECT_TRUE(r.Bench);
    EXPECT_EQ("0x" + r.Mac, h["mac"].get<std::string>());
    EXPECT_EQ(r.DeviceKind, "handheld");
    EXPECT_EQ(r.DeviceIdentity, r.Mac);
    EXPECT_EQ(r.HandheldHwVersion.empty(), false);
    // What the handheld holds now is the record's new value; before, its own settings.
    EXPECT_EQ(r.NewCompSteps, h["effective_compensation"].get<int>());
    EXPECT_EQ(r.NewCompSteps, h["stored"].back().get<int>());
    EXPECT_EQ(r.FactoryComp, h["factory_compensation"].get<int>());
    EXPECT_EQ(r.EffectiveComp.value() + r.OffsetSteps.value(), r.NewCompSteps.value());
    EXPECT_EQ(r.GoldenComp, server["effective_compensation"].get<int>());
    EXPECT_EQ(r.ServerIdentity, server["identity"].get<std::string>());
    EXPECT_EQ(r.ServerPort, server["port"].get<std::string>());
    EXPECT_EQ(r.DonglePort, report["dongle"]["port"].get<std::string>());
    EXPECT_EQ(r.DongleIdentity, report["dongle"]["identity"].get<std::string>());
    EXPECT_TRUE(r.Stored);
    EXPECT_FALSE(r.ReadBack);
    EXPECT_GE(r.Cycles.size(), 2u);
    EXPECT_GE(r.Cycles.back().Packets, 8);
    ASSERT_EQ(r.Restored.size(), 2u);
    EXPECT_EQ(r.Restored[0].Kind, "rf_modem");
    EXPECT_TRUE(r.Restored[1].Done);
    for (const std::string& digest : r.PackageSha256) EXPECT_EQ(digest.size(), 64u);
    EXPECT_NE(r.Log.find("RF modem V"), std::string::npos);
    EXPECT_EQ(r.Log.substr(r.Log.size() - 24), "Completed successfully!\n");
    EXPECT_NE(r.Trace.find(">--- Running crystal fine-tuning algorithm ---\r"), std::string::npos);
    EXPECT_LE(r.StartedAt, r.EndedAt);
  }
  // The log's figures, as it shows them.
  EXPECT_NE(out.find("Compared to previous offset = " + std::to_string(*records[0].OffsetSteps) +
                     " = "),
            std::string::npos);

  // The package digests are the files' own.
  const std::string sha = records[0].PackageSha256[0];
  EXPECT_EQ(sha, records[2].PackageSha256[0]);
  EXPECT_NE(sha, records[0].PackageSha256[1]);

  // One JSON line per device after its result line, with the record's fields but no log.
  const std::vector<json> lines = JsonLines(out);
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i]["uid"], records[i].Uid);
    EXPECT_EQ(lines[i]["new_comp_steps"], *records[i].NewCompSteps);
    EXPECT_FALSE(lines[i].contains("log"));
  }
  EXPECT_LT(out.find("Completed successfully!\n{"), out.find("Do you want to fine-tune"));
  // The run's last JSON line: every record reached the store.
  EXPECT_EQ(LastJsonLine(out)["records_waiting"], 0);

  // The records program shows them.
  std::string listed;
  EXPECT_EQ(Tool({"--db", db, "list"}, listed), 0);
  for (const TTuningRecord& r : records) EXPECT_NE(listed.find("0x" + r.Mac), std::string::npos);
  EXPECT_LT(listed.find("0x" + records[2].Mac), listed.find("0x" + records[0].Mac));

  std::string csv;
  EXPECT_EQ(Tool({"--db", db, "export", "--format", "csv", "--mac", records[1].Mac}, csv), 0);
  std::istringstream in(csv);
  std::string header, line;
  std::getline(in, header);
  std::getline(in, line);
  EXPECT_EQ(header.rfind("id,uid,started_at,", 0), 0u);
  EXPECT_NE(line.find("," + records[1].Uid + ","), std::string::npos);
  EXPECT_NE(line.find("," + std::to_string(*records[1].OffsetSteps) + ","), std::string::npos);
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rest.find(records[0].Uid), std::string::npos);

  std::string jsonLines;
  EXPECT_EQ(Tool({"--db", db, "export", "--format", "json"}, jsonLines), 0);
  const std::vector<json> exported = JsonLines(jsonLines);
  ASSERT_EQ(exported.size(), 3u);
  EXPECT_EQ(exported[2]["uid"], records[2].Uid);
  EXPECT_EQ(exported[2]["log"], records[2].Log);

  // Statistics leave the bench's records out unless asked.
  std::string stats;
  EXPECT_EQ(Tool({"--db", db, "stats"}, stats), 0);
  EXPECT_NE(stats.find("Records:    0 "), std::string::npos) << stats;
  EXPECT_EQ(Tool({"--db", db, "stats", "--include-bench"}, stats), 0);
  EXPECT_NE(stats.find("Records:    3 (3 completed, 0 failed, 0 aborted)"), std::string::npos);

  // The second run of a handheld says when and to what it was tuned.
  o.answers = {"ok", "no"};
  o.json = false;
  ASSERT_EQ(Run(o, out), 0);
  const std::string mac = records[0].Mac;
  const size_t macLine = out.find("MAC=0x" + mac + "\n");
  const size_t already = out.find("Already tuned on " + records[0].EndedAt + " to " +
                                  std::to_string(*records[0].NewCompSteps) + " = ");
  ASSERT_NE(already, std::string::npos) << out;
  EXPECT_LT(macLine, already);
  EXPECT_NE(out.find("on station " + records[0].Station + " (record 1)", already),
            std::string::npos);
  EXPECT_EQ(Stored(db).size(), 4u);
}

TEST_F(RecordsRun, AFailedAttemptKeepsTheLineThatSaidWhy) {
  const std::string db = (dir_ / "r.db").string();
  TCliOptions o;
  o.restoreServer = true;
  o.answers = {"no"};  // no connect prompt after a loading failure: No to the retry
  o.records = db;
  o.rfModem = (dir_ / "missing.tpf").string();
  std::string out;
  EXPECT_EQ(Run(o, out), 1);
  const auto records = Stored(db);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Outcome, kRecordFailed);
  EXPECT_EQ(records[0].FailureReason.rfind("Error reading file(s):", 0), 0u)
      << records[0].FailureReason;
  EXPECT_FALSE(records[0].NewCompSteps);
  EXPECT_TRUE(records[0].PackageSha256[0].empty());
  EXPECT_EQ(records[0].PackageSha256[1].size(), 64u);
}

TEST_F(RecordsRun, TheServerTunedAgainstAHandheldIsRecordedWithItsRestore) {
  const std::string db = (dir_ / "r.db").string();
  TCliOptions o;
  o.goldHandheld = true;
  o.restoreServer = true;
  o.answers = {"ok"};
  o.records = db;
  std::string out;
  ASSERT_EQ(Run(o, out), 0) << out;
  const auto records = Stored(db);
  ASSERT_EQ(records.size(), 1u);
  const TTuningRecord& r = records[0];
  EXPECT_EQ(r.Golden, "handheld");
  EXPECT_EQ(r.DeviceKind, "server");
  EXPECT_EQ(r.DeviceIdentity, r.ServerIdentity);
  EXPECT_TRUE(r.Stored);
  EXPECT_TRUE(r.ReadBack);
  ASSERT_FALSE(r.Restored.empty());
  EXPECT_EQ(r.Restored.back().Kind, "server");
  EXPECT_TRUE(r.Restored.back().Done);
}

TEST_F(RecordsRun, BenchRunsKeepOutOfTheFactoryFileAndNoneMeansNone) {
  TCliOptions o;
  o.answers = {"ok"};
  std::string out;
  Run(o, out);
  EXPECT_TRUE(fs::exists(dir_ / "tptune-bench.db"));
  EXPECT_FALSE(fs::exists(dir_ / "tptune.db"));
  EXPECT_EQ(Stored((dir_ / "tptune-bench.db").string()).size(), 1u);

  fs::remove(dir_ / "tptune-bench.db");
  o.records = "none";
  Run(o, out);
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_NE(entry.path().extension(), ".db") << entry.path();
}

TEST_F(RecordsRun, AStoreThatIsBusyCostsOneLineAndTheRunGoesOn) {
  // Another program holds the store's write lock for the whole run: the record waits in the
  // spool, in the data folder.
  const fs::path location = dir_ / "r.db";
  { OpenRecordStore(location.string(), TStoreOpen::kCreate); }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(location.string().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  TCliOptions o;
  o.answers = {"ok"};
  o.records = location.string();
  o.json = true;
  std::string out, err;
  EXPECT_EQ(Run(o, out, &err), 0);
  // The data folder as the program names it, with the platform's separator.
  const std::string spoolFolder = SpoolFolder(location.string(), (dir_ / "").string());
  EXPECT_NE(err.find("The records store does not take records now ("), std::string::npos) << err;
  EXPECT_NE(err.find("); they wait in " + spoolFolder + " until it does"), std::string::npos)
      << err;
  size_t lines = 0;
  for (size_t at = out.find("Record not yet stored: "); at != std::string::npos;
       at = out.find("Record not yet stored: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << out;
  EXPECT_NE(out.find("Waiting up to 5 seconds for the records to reach the store..."),
            std::string::npos);
  EXPECT_NE(out.find("1 record waits in " + spoolFolder + "; it goes out with the next run"),
            std::string::npos)
      << out;
  EXPECT_EQ(LastJsonLine(out)["records_waiting"], 1);
  EXPECT_EQ(LastJsonLine(out)["records_unsaved"], 0);
  EXPECT_EQ(LastJsonLine(out)["spool"], spoolFolder);

  // The records program shows what waits, and sends it once the store can take it.
  std::string spool;
  EXPECT_EQ(Tool({"--db", location.string(), "spool"}, spool), 0);
  EXPECT_NE(spool.find(": 1 record waits in " + spoolFolder), std::string::npos) << spool;
  EXPECT_EQ(Tool({"--db", location.string(), "spool", "--deliver"}, spool), 1);
  EXPECT_NE(spool.find("0 sent, 1 still waiting: "), std::string::npos) << spool;
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(Tool({"--db", location.string(), "spool", "--deliver"}, spool), 0);
  EXPECT_NE(spool.find("1 sent, 0 still waiting"), std::string::npos) << spool;
  ASSERT_EQ(Stored(location.string()).size(), 1u);

  // The next run finds nothing waiting.
  o.json = false;
  EXPECT_EQ(Run(o, out), 0);
  EXPECT_EQ(out.find("wait in"), std::string::npos) << out;
  EXPECT_EQ(Stored(location.string()).size(), 2u);
}

TEST_F(RecordsRun, ALocationThatCannotKeepRecordsIsRefusedBeforeTheFirstDevice) {
  std::ofstream(dir_ / "notes.db") << "these are notes, not records, and long enough to be looked at\n";
  fs::create_directories(dir_ / "folder");
  const std::string todo =
      ". Name a SQLite file in a folder that exists or a postgresql:// server with --records, "
      "or keep no records with --records none.\n";
  const struct {
    std::string location, error;
  } cases[] = {
      {(dir_ / "missing" / "r.db").string(),
       "cannot keep records at " + (dir_ / "missing" / "r.db").string() + ": the folder " +
           (dir_ / "missing").string() + " does not exist"},
      {(dir_ / "folder").string(),
       "cannot keep records at " + (dir_ / "folder").string() + ": it is a folder, not a file"},
      {"mysql://tuner:secret@line/records",
       "cannot keep records at mysql://tuner:***@line/records: not a records location (a SQLite "
       "file or a postgresql:// or postgres:// server is)"},
      {"host=line password=secret dbname=records",
       "cannot keep records at host=line password=*** dbname=records: not a records location (a "
       "SQLite file or a postgresql:// or postgres:// server is)"},
      {(dir_ / "notes.db").string(),
       "cannot keep records at " + (dir_ / "notes.db").string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    std::vector<fs::path> entriesBefore;
    for (const auto& e : fs::directory_iterator(dir_)) entriesBefore.push_back(e.path());
    TCliOptions o;
    o.answers = {"ok"};
    o.records = c.location;
    std::string out, err;
    EXPECT_EQ(Run(o, out, &err), 2);
    EXPECT_EQ(err.rfind("tptune-cli: " + c.error, 0), 0u) << err;
    EXPECT_EQ(err.substr(err.size() - todo.size()), todo) << err;
    // No device was asked for, and nothing was written beside the location or the program
    // except the spool's folder.
    EXPECT_EQ(out, "");
    std::vector<fs::path> entriesAfter;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != "spool") entriesAfter.push_back(e.path());
    std::sort(entriesBefore.begin(), entriesBefore.end());
    std::sort(entriesAfter.begin(), entriesAfter.end());
    EXPECT_EQ(entriesAfter, entriesBefore);
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
    EXPECT_FALSE(fs::exists(dir_ / "folder.spool"));
  }
}

// After bench runs only the bench's records exist: the records program reads them, for every
// command; with --include-bench it reads them beside the factory's.
TEST_F(RecordsRun, TheRecordsProgramFindsTheBenchsRecords) {
  TCliOptions o;
  o.answers = {"ok"};
  std::string out;
  ASSERT_EQ(Run(o, out), 0) << out;
  ASSERT_FALSE(fs::exists(dir_ / "tptune.db"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"list", "--include-bench"}, {"show", "1"},
        {"export", "--format", "json"}, {"stats"}}) {
    std::string listed;
    EXPECT_EQ(Tool(args, listed), 0) << args[0] << ": " << listed;
    EXPECT_EQ(listed.find("cannot open"), std::string::npos) << listed;
  }
  std::string stats;
  Tool({"stats"}, stats);
  EXPECT_NE(stats.find("Records:    1 (1 completed"), std::string::npos) << stats;

  // A factory record beside it: the bench's only with --include-bench.
  {
    auto factory = OpenRecordStore((dir_ / "tptune.db").string(), TStoreOpen::kCreate);
    TTuningRecord r = Stored((dir_ / "tptune-bench.db").string())[0];
    r.Uid = "factory";
    r.Bench = false;
    r.Mac = "0FAC7021";
    r.StartedAt = "2020-01-01T00:00:00.000Z";
    factory->Add(r);
  }
  std::string listed;
  EXPECT_EQ(Tool({"list"}, listed), 0);
  EXPECT_NE(listed.find("0x0FAC7021"), std::string::npos);
  EXPECT_EQ(listed.find("0x00A10001"), std::string::npos) << listed;
  EXPECT_EQ(Tool({"list", "--include-bench"}, listed), 0);
  EXPECT_NE(listed.find("0x0FAC7021"), std::string::npos);
  EXPECT_LT(listed.find("0x00A10001"), listed.find("0x0FAC7021")) << listed;  // newest first
}

TEST_F(RecordsRun, ExportsAreValidUtf8AndLeaveTheTraceToThoseWhoAsk) {
  TCliOptions o;
  o.answers = {"ok"};
  o.records = (dir_ / "r.db").string();
  std::string out;
  ASSERT_EQ(Run(o, out), 0) << out;
  const std::string db = o.records;
  std::string csv;
  ASSERT_EQ(Tool({"--db", db, "export", "--format", "csv"}, csv), 0);
  EXPECT_EQ(csv.find(",trace"), std::string::npos);
  EXPECT_EQ(csv.find("1<"), std::string::npos);  // no trace record in it
  ASSERT_EQ(Tool({"--db", db, "export", "--format", "csv", "--with-trace"}, csv), 0);
  EXPECT_NE(csv.find(",log,trace\r\n"), std::string::npos);
  EXPECT_NE(csv.find("1<"), std::string::npos);
  std::string cycles;
  ASSERT_EQ(Tool({"--db", db, "export", "--format", "csv", "--cycles"}, cycles), 0);
  const auto record = Stored(db).at(0);
  size_t rows = 0;
  for (size_t at = cycles.find("\r\n"); at != std::string::npos; at = cycles.find("\r\n", at + 1))
    ++rows;
  EXPECT_EQ(rows, record.Cycles.size() + 1);
  EXPECT_EQ(cycles.rfind("id,uid,started_at,mac,device_identity,cycle,trial,packets,", 0), 0u);
}

// A golden server whose crystal moves with each handheld: the records' new less factory values
// follow it, and the report gives the crystal error at the last handheld.
TEST_F(RecordsRun, ADriftingGoldenServerShowsInTheRecords) {
  const fs::path scenario = dir_ / "drift.json";
  std::ofstream(scenario) << R"({"server": {"crystal_error": 0, "crystal_drift_per_handheld": 8},
    "air": {"afc_noise": 0},
    "handhelds": [{"crystal_error": 20}, {"crystal_error": 20}, {"crystal_error": 20}]})";
  TCliOptions o;
  o.restoreServer = true;
  o.benchScenario = scenario.string();
  o.answers = {"ok", "yes", "yes", "no"};
  o.records = (dir_ / "drift.db").string();
  o.benchReport = (dir_ / "report.json").string();
  std::string out;
  ASSERT_EQ(Run(o, out), 0) << out;
  const std::vector<TTuningRecord> records = Stored(o.records);
  ASSERT_EQ(records.size(), 3u) << out;
  std::vector<int> drift;
  for (const TTuningRecord& r : records) {
    ASSERT_TRUE(r.NewCompSteps && r.FactoryComp) << r.Log;
    drift.push_back(*r.NewCompSteps - *r.FactoryComp);
  }
  // The server's error grows by 8 steps a handheld; each handheld is tuned to it (within the
  // tool's step of truncation either side).
  EXPECT_NEAR(drift[1] - drift[0], 8, 2) << drift[0] << " " << drift[1];
  EXPECT_NEAR(drift[2] - drift[1], 8, 2) << drift[1] << " " << drift[2];
  json report;
  std::ifstream(dir_ / "report.json") >> report;
  EXPECT_EQ(report["server"]["crystal_error"].get<double>(), 16.0);
}

// stats prints the golden servers' drift with the threshold of the drift settings file beside
// the programs, or the one given.
TEST_F(RecordsRun, StatsShowTheGoldenDriftAndItsWarning) {
  const std::string db = (dir_ / "tptune.db").string();
  {
    auto store = OpenRecordStore(db, TStoreOpen::kCreate);
    for (int i = 0; i < 20; ++i) {
      TTuningRecord r;
      r.Uid = "d" + std::to_string(i);
      r.StartedAt = r.EndedAt = "2026-12-10T10:00:" + std::to_string(10 + i) + ".000Z";
      r.Golden = "server";
      r.ServerIdentity = "GOLDEN0000000001";
      r.DeviceKind = "handheld";
      r.Outcome = kRecordCompleted;
      r.FactoryComp = 10;
      r.NewCompSteps = 14;
      store->Add(r);
    }
  }
  struct Case {
    const char* file;  // the drift settings file, or none
    std::vector<std::string> extra;
    bool warning;
  } cases[] = {
      {nullptr, {}, true},                            // default band +/-3
      {"threshold_steps=4\n", {}, false},             // on the edge: inside
      {"threshold_steps=4\n", {"--drift-threshold", "3.5"}, true},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "tptune-drift.ini");
    if (c.file) std::ofstream(dir_ / "tptune-drift.ini") << c.file;
    std::vector<std::string> args = {"stats"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string out;
    ASSERT_EQ(Tool(args, out), 0) << out;
    EXPECT_NE(out.find("server GOLDEN0000000001: 20 handhelds, median +4.0 steps = +2.07 ppm"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("WARNING") != std::string::npos, c.warning) << out;
  }
}

TEST_F(RecordsRun, TheRecordsProgramRefusesWhatItCannotUse) {
  std::ofstream(dir_ / "junk.db") << "not a database at all, only some text in a file\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"list"}, 1, "tptune.db: unable to open database file"},
      {{"--db", (dir_ / "junk.db").string(), "stats"}, 1, "file is not a database"},
      {{"show"}, 2, "show takes one record ID"},
      {{"export"}, 2, "export needs --format csv or json"},
      {{"--db", "x.db", "list", "--outcome", "won"}, 2, "--outcome takes completed"},
      {{"frob"}, 2, "unknown command \"frob\""},
      {{"stats", "--drift-threshold", "0"}, 2, "--drift-threshold takes a number of steps"},
      {{"stats", "--drift-threshold", "2,5"}, 2, "--drift-threshold takes a number of steps"},
      {{"list", "--drift-threshold", "2"}, 2, "--drift-threshold belongs to stats"},
      {{"list", "--from", "2026-13-45"}, 2,
       "--from takes a time such as 2026-12-10, 2026-12-10T14:30"},
      {{"list", "--to", "yesterday"}, 2, "--to takes a time such as"},
      {{"list", "--with-trace"}, 2, "--with-trace belongs to export"},
      {{"list", "--deliver"}, 2, "--deliver belongs to spool"},
      // A password never shows, whatever goes wrong.
      {{"--db", "postgresql://tuner:secret@127.0.0.1:1/line", "list"}, 1,
       "postgresql://tuner:***@127.0.0.1:1/line"},
      {{"--db", "postgresql://tuner:secret@127.0.0.1:1/line", "spool"}, 0,
       "postgresql://tuner:***@127.0.0.1:1/line: 0 records wait in"},
      {{"--help"}, 0, "Usage: tptune-records"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Tool(c.args, out), c.status) << c.args[0];
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  }
  // A record that is not there.
  { OpenRecordStore((dir_ / "tptune.db").string(), TStoreOpen::kCreate); }
  std::string out;
  EXPECT_EQ(Tool({"show", "5"}, out), 1);
  EXPECT_NE(out.find("no record 5"), std::string::npos);
}

}  // namespace
