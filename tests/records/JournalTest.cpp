// The station's journal: where it lies for each location, entries that a crash or a full disk
// cut short are left out and never joined, delivery is exactly once on both back ends, a record
// the store refuses is moved aside while the rest goes on, and a journal is never delivered to
// another store than its own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "RecordsTestUtil.h"
#include "records/Journal.h"
#include "records/RecordStore.h"

namespace fs = std::filesystem;

namespace {

TTuningRecord Rec(const std::string& uid, const std::string& mac = "00C0FFEE") {
  return SampleRecord(uid, mac, 1, kRecordCompleted, "2026-12-10T10:00:00.000Z");
}

std::vector<std::string> Uids(const std::vector<TTuningRecord>& records) {
  std::vector<std::string> uids;
  for (const auto& r : records) uids.push_back(r.Uid);
  return uids;
}

std::vector<std::string> StoredUids(TRecordStore& store) {
  std::vector<std::string> uids;
  store.Export({}, [&](const TTuningRecord& r) { uids.push_back(r.Uid); });
  return uids;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Journal, EachLocationHasAJournalOfItsOwnWithoutItsPassword) {
  struct Case {
    std::string location, dataDir;
    std::string expected;  // the whole path, or (ending in '*') its beginning
  } cases[] = {
      {"tptune.db", "/data/", "tptune.db.spool"},
      {"/srv/line/tptune-bench.db", "/data/", "/srv/line/tptune-bench.db.spool"},
      {":memory:", "/data", "/data/memory.spool"},
      {"postgresql://tuner:secret@db.line:5432/prod", "/data/",
       "/data/postgresql-tuner____@db.line_5432_prod-*"},
      {"postgresql://db/prod?password=secret&sslmode=require", "/data",
       "/data/postgresql-db_prod_password_____sslmode_require-*"},
      // libpq reads a '?' before the '@' as part of the password.
      {"postgresql://tuner:sec?secret@db.line/prod", "/data/",
       "/data/postgresql-tuner____@db.line_prod-*"},
  };
  for (const Case& c : cases) {
    const std::string path = JournalPath(c.location, c.dataDir);
    if (c.expected.back() == '*')
      EXPECT_EQ(path.rfind(c.expected.substr(0, c.expected.size() - 1), 0), 0u) << path;
    else
      EXPECT_EQ(path, c.expected);
    EXPECT_EQ(path.find("secret"), std::string::npos) << path;
  }
  // Two servers, two journals, even where their names read alike once made safe.
  EXPECT_NE(JournalPath("postgresql://db/a_b", "/d/"), JournalPath("postgresql://db/a-b", "/d/"));
  EXPECT_NE(JournalPath("postgresql://db/a_b", "/d/"), JournalPath("postgresql://db2/a_b", "/d/"));
}

// Every form of password libpq takes is hidden, as libpq splits the location (its user part ends
// at the first '@' before any '/'; query parameter names are percent-decoded), and so is the rest
// of a password that libpq would cut short at a raw '@' or '/'. Ordinary locations stay as
// they are.
TEST(Journal, ALocationIsShownWithoutAnyByteOfItsPassword) {
  struct Case {
    std::string location, shown;
  } cases[] = {
      {"postgresql://tuner:SecRet@db/prod", "postgresql://tuner:***@db/prod"},
      {"postgresql://tuner@db/prod", "postgresql://tuner@db/prod"},
      {"postgresql://db.line:5432/prod?sslmode=require", "postgresql://db.line:5432/prod?sslmode=require"},
      {"postgresql://db/my@prod", "postgresql://db/my@prod"},
      {"postgresql://db:5432/my@prod", "postgresql://db:5432/my@prod"},
      {"postgresql://tuner:pw@db/prod?application_name=me@bench&sslmode=require",
       "postgresql://tuner:***@db/prod?application_name=me@bench&sslmode=require"},
      // The user part, with what libpq reads as part of the password.
      {"postgresql://tuner:Sec?Ret@db/prod?sslmode=require",
       "postgresql://tuner:***@db/prod?sslmode=require"},
      {"postgresql://tuner:Sec#Ret@db/prod", "postgresql://tuner:***@db/prod"},
      {"postgres://tuner:Sec%40R%2Fet%3F@db/prod", "postgres://tuner:***@db/prod"},
      {"postgresql://tuner:Sec Ret:x@db:5432/prod", "postgresql://tuner:***@db:5432/prod"},
      {"postgresql://:SecRet@[::1]:5432,db2/prod", "postgresql://:***@[::1]:5432,db2/prod"},
      {"postgresql://tuner:@db/prod", "postgresql://tuner:***@db/prod"},
      // libpq takes "Sec" as the password and "Ret@db" as the host.
      {"postgresql://tuner:Sec@Ret@db/prod", "postgresql://tuner:***@db/prod"},
      // libpq takes "tuner" as the host and "Sec" as its port.
      {"postgresql://tuner:Sec/Ret@db/prod?sslmode=require",
       "postgresql://tuner:***@db/prod?sslmode=require"},
      // Query parameters, anywhere in the query, names percent-decoded.
      {"postgresql://db/prod?sslmode=require&password=Sec Ret&user=tuner",
       "postgresql://db/prod?sslmode=require&password=***&user=tuner"},
      {"postgresql://db/prod?pass%77ord=SecRet", "postgresql://db/prod?pass%77ord=***"},
      {"postgresql://db/prod?password=Sec#R=et&sslpassword=SecRet",
       "postgresql://db/prod?password=***&sslpassword=***"},
      {"postgresql://tuner:Sec?Ret@db/prod?PassWord=SecRet",
       "postgresql://tuner:***@db/prod?PassWord=***"},
      // Key=value text is no server location, but a person may type one.
      {R"(host=db password='Sec Ret\'s' user=tuner)", "host=db password=*** user=tuner"},
      {"host=db password = SecRet dbname=prod", "host=db password = *** dbname=prod"},
      {"tptune.db", "tptune.db"},
      {R"(C:\line\tptune=1.db)", R"(C:\line\tptune=1.db)"},
  };
  for (const Case& c : cases) {
    const std::string shown = ShownLocation(c.location);
    EXPECT_EQ(shown, c.shown) << c.location;
    // A server's spool is named after the location as shown; key=value text is a file name,
    // whose spool lies beside that file.
    for (const char* piece : {"Sec", "Ret"}) {
      EXPECT_EQ(shown.find(piece), std::string::npos) << c.location;
      if (IsServerLocation(c.location)) {
        EXPECT_EQ(JournalPath(c.location, "/data/").find(piece), std::string::npos) << c.location;
      }
    }
  }
}

TEST(Journal, AnEntryCutShortIsLeftOutAndNeverJoinedToTheNext) {
  TScratchDir dir;
  const std::string path = dir.Path("j.spool");
  TJournal journal(path, "x.db");
  journal.Append(Rec("r1"));
  // A crash in the middle of the next entry: a piece of it, no line end.
  const std::string whole = "\n" + JournalLine('R', "{\"uid\":\"lost\"}") + "\n";
  { std::ofstream(path, std::ios::app | std::ios::binary) << whole.substr(0, whole.size() / 2); }
  journal.Append(Rec("r2"));
  // A damaged byte inside a whole entry is caught by its checksum.
  journal.Append(Rec("r3"));
  std::string text = FileText(path);
  text[text.rfind("r3") - 1] ^= 0x20;
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }

  const TJournalState state = journal.Read();
  EXPECT_EQ(Uids(state.Waiting), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(state.Torn, 2);
  // Records travel byte for byte.
  EXPECT_EQ(state.Waiting[0], Rec("r1"));
}

TEST(Journal, AJournalIsNeverDeliveredToAnotherStore) {
  TScratchDir dir;
  const std::string path = dir.Path("j.spool");
  TJournal(path, "postgresql://tuner:secret@line/prod").Append(Rec("r1"));
  EXPECT_EQ(FileText(path).find("secret"), std::string::npos);

  TJournal other(path, dir.Path("trial.db"));
  EXPECT_THROW(other.Append(Rec("r2")), std::runtime_error);
  auto store = OpenRecordStore(dir.Path("trial.db"), TStoreOpen::kCreate);
  const TDeliveryResult result = DeliverJournal(other, *store);
  EXPECT_EQ(result.Delivered, 0);
  EXPECT_EQ(result.Waiting, 1);
  EXPECT_NE(result.Problem.find("holds records for postgresql://tuner:***@line/prod"),
            std::string::npos)
      << result.Problem;
  EXPECT_TRUE(StoredUids(*store).empty());
}

TEST(Journal, AServersRecordHeldOpenWaitsForItsLastForm) {
  TScratchDir dir;
  TJournal journal(dir.Path("j.spool"), "x.db");
  TTuningRecord server = Rec("srv");
  journal.Append(server, true);
  journal.Append(Rec("r1"));
  // Held open by this very process: not delivered yet.
  TJournalState state = journal.Read();
  EXPECT_EQ(Uids(state.Waiting), std::vector<std::string>{"r1"});
  EXPECT_EQ(state.HeldOpen, 1);
  // Its last form takes the first one's place.
  server.Restored.push_back({"server", "V2.1.6a", true});
  journal.Append(server);
  state = journal.Read();
  ASSERT_EQ(Uids(state.Waiting), (std::vector<std::string>{"srv", "r1"}));
  EXPECT_EQ(state.Waiting[0].Restored.back().Kind, "server");
  EXPECT_EQ(state.HeldOpen, 0);
}

TEST(Journal, CompactionKeepsOnlyWhatWaits) {
  TScratchDir dir;
  const std::string path = dir.Path("j.spool");
  TJournal journal(path, "x.db");
  for (const char* uid : {"r1", "r2", "r3"}) journal.Append(Rec(uid));
  { std::ofstream(path, std::ios::app | std::ios::binary) << "TPJ1 R 99 torn"; }
  journal.MarkDelivered("r1");
  journal.MarkDelivered("r3");
  const auto before = fs::file_size(path);
  journal.Compact();
  EXPECT_LT(fs::file_size(path) * 2, before);
  const TJournalState state = journal.Read();
  EXPECT_EQ(Uids(state.Waiting), std::vector<std::string>{"r2"});
  EXPECT_EQ(state.Torn, 0);
  EXPECT_EQ(state.Waiting[0], Rec("r2"));
  // The journal goes on after it, still naming its location.
  journal.Append(Rec("r4"));
  EXPECT_EQ(Uids(journal.Read().Waiting), (std::vector<std::string>{"r2", "r4"}));
  EXPECT_THROW(TJournal(path, "y.db").Append(Rec("r5")), std::runtime_error);
}

// The same cases against a SQLite file and the throwaway PostgreSQL server.
class Delivery : public ::testing::TestWithParam<bool> {
 protected:
  std::string Location() {
    if (!GetParam()) return dir_.Path("store.db");
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? std::tolower(ch) : '_';
    return SharedPgServer().NewDatabase("j_" + name);
  }
  // The store refuses records of this MAC, as it would a text it cannot keep.
  void RefuseMac(TRecordStore& store, const std::string& location, const std::string& mac) {
    (void)store;
    if (!GetParam()) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
      const std::string sql = "CREATE TRIGGER refuse BEFORE INSERT ON tuning_record WHEN NEW.mac = '" +
                              mac + "' BEGIN SELECT RAISE(ABORT, 'no such handheld'); END";
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    } else {
      PgExec(location, "ALTER TABLE tuning_record ADD CONSTRAINT refuse CHECK (mac <> '" + mac + "')");
    }
  }
  TScratchDir dir_;
};

TEST_P(Delivery, ARecordStoredBeforeACrashIsNotStoredTwice) {
  const std::string location = Location();
  TJournal journal(dir_.Path("j.spool"), location);
  auto store = OpenRecordStore(location, TStoreOpen::kCreate);
  journal.Append(Rec("r1"));
  journal.Append(Rec("r2"));
  // r1 reached the store, the process died before the journal noted it.
  store->Add(Rec("r1"));
  std::vector<std::string> heard;
  const TDeliveryResult result =
      DeliverJournal(journal, *store, [&](const TTuningRecord& r) { heard.push_back(r.Uid); });
  EXPECT_EQ(result.Delivered, 2);
  EXPECT_EQ(result.Waiting, 0);
  EXPECT_TRUE(result.Problem.empty()) << result.Problem;
  EXPECT_EQ(heard, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(StoredUids(*store), (std::vector<std::string>{"r1", "r2"}));
  // Delivered to the end: the journal is emptied.
  EXPECT_EQ(fs::file_size(journal.Path()), 0u);
  EXPECT_EQ(DeliverJournal(journal, *store).Delivered, 0);
}

TEST_P(Delivery, ARefusedRecordIsMovedAsideAndTheRestGoesOn) {
  const std::string location = Location();
  TJournal journal(dir_.Path("j.spool"), location);
  auto store = OpenRecordStore(location, TStoreOpen::kCreate);
  RefuseMac(*store, location, "0BADBAD0");
  store = OpenRecordStore(location, TStoreOpen::kCreate);
  journal.Append(Rec("r1"));
  journal.Append(Rec("bad", "0BADBAD0"));
  journal.Append(Rec("r3"));
  const TDeliveryResult result = DeliverJournal(journal, *store);
  EXPECT_EQ(result.Delivered, 2);
  EXPECT_EQ(result.Rejected, 1);
  EXPECT_EQ(result.Waiting, 0);
  EXPECT_EQ(StoredUids(*store), (std::vector<std::string>{"r1", "r3"}));
  // The refused record is kept whole beside the journal, with the store's reason.
  TJournal rejected(RejectedPath(journal.Path()), location);
  const std::string text = FileText(RejectedPath(journal.Path()));
  EXPECT_NE(text.find("rejected_because"), std::string::npos);
  EXPECT_NE(text.find(GetParam() ? "refuse" : "no such handheld"), std::string::npos) << text;
  // And later records are not held up by it.
  journal.Append(Rec("r4"));
  EXPECT_EQ(DeliverJournal(journal, *store).Delivered, 1);
}

TEST_P(Delivery, AStoreThatIsAwayKeepsEverythingWaiting) {
  const std::string location = Location();
  TJournal journal(dir_.Path("j.spool"), location);
  auto store = OpenRecordStore(location, TStoreOpen::kCreate);
  journal.Append(Rec("r1"));
  journal.Append(Rec("r2"));
  if (GetParam()) {
    SharedPgServer().Stop();
  } else {
    // Another process holds the write lock beyond the busy time-out.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(location.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const TDeliveryResult result = DeliverJournal(journal, *store);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(result.Waiting, 2);
    EXPECT_FALSE(result.Problem.empty());
  }
  if (GetParam()) {
    const TDeliveryResult result = DeliverJournal(journal, *store);
    SharedPgServer().Start();
    EXPECT_EQ(result.Waiting, 2);
    EXPECT_FALSE(result.Problem.empty());
    store = OpenRecordStore(location, TStoreOpen::kCreate);
  }
  EXPECT_EQ(DeliverJournal(journal, *store).Delivered, 2);
  EXPECT_EQ(StoredUids(*store), (std::vector<std::string>{"r1", "r2"}));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, Delivery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Postgres" : "SqliteFile"; });

}  // namespace
