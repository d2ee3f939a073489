// The station's spool: where it lies for each location, files that a crash or a full disk cut
// short or that were damaged are moved aside and named, delivery is exactly once on both back
// ends and from any number of programs, a record the store refuses is moved aside with its
// reason while the rest goes on, and a server's record held open waits for its last form.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "RecordsTestUtil.h"
#include "records/RecordStore.h"
#include "records/Spool.h"
#include "records/SpoolFile.h"

namespace fs = std::filesystem;

namespace {

TTuningRecord Rec(const std::string& uid, const std::string& mac = "00C0FFEE") {
  TTuningRecord r = SampleRecord(uid, mac, 1, kRecordCompleted, "2026-12-10T10:00:00.000Z");
  // A trace as a run leaves it: every byte value, and long.
  for (int i = 0; i < 20000; ++i) r.Trace += static_cast<char>(i * 7 % 256);
  return r;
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

std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Spool, EachLocationHasASpoolOfItsOwnInTheDataFolderWithoutItsPassword) {
  struct Case {
    std::string location;
    std::string expected;  // the folder's beginning, before the digest
  } cases[] = {
      {"/srv/line/tptune-bench.db", "/data/spool/tptune-bench.db-"},
      {"postgresql://tuner:secret@db.line:5432/prod", "/data/spool/postgresql-tuner____@db.line_5432_prod-"},
      {"postgresql://db/prod?password=secret&sslmode=require",
       "/data/spool/postgresql-db_prod_password_____sslmode_require-"},
      // libpq reads a '?' before the '@' as part of the password.
      {"postgresql://tuner:sec?secret@db.line/prod", "/data/spool/postgresql-tuner____@db.line_prod-"},
  };
  for (const Case& c : cases) {
    const std::string folder = SpoolFolder(c.location, "/data");
    EXPECT_EQ(folder.rfind(c.expected, 0), 0u) << folder;
    EXPECT_EQ(folder.size(), c.expected.size() + 13) << folder;  // 12 digits and the separator
    EXPECT_EQ(folder.find("secret"), std::string::npos) << folder;
  }
  // Two servers, two spools, even where their names read alike once made safe.
  EXPECT_NE(SpoolFolder("postgresql://db/a_b", "/d/"), SpoolFolder("postgresql://db/a-b", "/d/"));
  EXPECT_NE(SpoolFolder("postgresql://db/a_b", "/d/"), SpoolFolder("postgresql://db2/a_b", "/d/"));
  // One store named two ways is one spool: a file by a relative and an absolute name; a server
  // by either scheme.
  TScratchDir dir;
  fs::create_directory(dir.Path("real"));
  const fs::path here = fs::current_path();
  fs::current_path(dir.Dir());
  const std::string relative = SpoolFolder("real/x.db", "/d");
  fs::current_path(here);
  EXPECT_EQ(relative, SpoolFolder(dir.Path("real/x.db"), "/d"));
  EXPECT_EQ(relative, SpoolFolder(dir.Path("real/../real/x.db"), "/d"));
  EXPECT_EQ(SpoolFolder("postgres://db/prod", "/d"), SpoolFolder("postgresql://db/prod", "/d"));
}

// Every form of password libpq takes is hidden, as libpq splits the location (its user part ends
// at the first '@' before any '/'; query parameter names are percent-decoded), and so is the rest
// of a password that libpq would cut short at a raw '@' or '/'. Ordinary locations stay as
// they are.
TEST(Spool, ALocationIsShownWithoutAnyByteOfItsPassword) {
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
    // A spool is named after the location as shown (key=value text would be a file's name).
    for (const char* piece : {"Sec", "Ret"}) {
      EXPECT_EQ(shown.find(piece), std::string::npos) << c.location;
      EXPECT_EQ(SpoolFolder(c.location, "/data/").find(piece), std::string::npos) << c.location;
    }
  }
}

TEST(Spool, ARecordTravelsByteForByteAndADamagedFileIsRecognised) {
  TTuningRecord r = Rec("r1");
  r.Log = "Completed successfully!\n";
  const std::string bytes = EncodeSpoolFile(r);
  EXPECT_EQ(DecodeSpoolFile(bytes), r);
  // The trace travels compressed.
  EXPECT_LT(bytes.size(), r.Trace.size());
  struct Case {
    const char* what;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"cut short", bytes.substr(0, bytes.size() - 10), "cut short"},
      {"a byte flipped", [&] { std::string b = bytes; b[b.size() / 2] ^= 0x20; return b; }(),
       "check sum"},
      {"empty", "", "not a spooled record"},
      {"another program's file", "hello\n", "not a spooled record"},
      {"a garbled header", "TPS1 12 x\n" + bytes.substr(bytes.find('\n') + 1), "header"},
  };
  for (const Case& c : cases) {
    try {
      DecodeSpoolFile(c.bytes);
      ADD_FAILURE() << c.what << ": decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(Spool, DamagedAndForeignFilesAreMovedAsideAndNamedWhileTheRestGoesOn) {
  TScratchDir dir;
  TSpool spool(SpoolFolder(dir.Path("store.db"), dir.Dir()), dir.Path("store.db"));
  ASSERT_EQ(spool.Prepare(), "");
  for (const char* uid : {"r1", "r2", "r3", "r4"}) spool.Put(Rec(uid));
  std::vector<std::string> queued = Files(spool.Queue());
  ASSERT_EQ(queued.size(), 4u);
  // r2: one byte flipped; r3: its tail cut; and a file some other program left.
  std::string text = FileText(spool.Queue() + queued[1]);
  text[text.size() - 100] ^= 0x01;
  std::ofstream(spool.Queue() + queued[1], std::ios::binary | std::ios::trunc) << text;
  fs::resize_file(spool.Queue() + queued[2], fs::file_size(spool.Queue() + queued[2]) / 2);
  std::ofstream(spool.Queue() + "0-junk.rec") << "not a record";

  auto store = OpenRecordStore(dir.Path("store.db"), TStoreOpen::kCreate);
  const TSpoolDelivery result = spool.Deliver(*store);
  EXPECT_EQ(result.Delivered, 2);
  EXPECT_EQ(result.Waiting, 0);
  EXPECT_EQ(StoredUids(*store), (std::vector<std::string>{"r1", "r4"}));
  EXPECT_EQ(Files(spool.Damaged()), (std::vector<std::string>{"0-junk.rec", queued[1], queued[2]}));
  ASSERT_EQ(result.Notes.size(), 3u);
  EXPECT_EQ(result.Notes[1], "Spool file " + spool.Queue() + queued[1] +
                                 " is damaged (its check sum does not match); moved to " +
                                 spool.Damaged() + queued[1]);
  TSpoolState state;
  spool.Waiting(&state);
  EXPECT_EQ(state.Damaged, 3);
  EXPECT_EQ(state.Waiting, 0);
}

TEST(Spool, AServersRecordHeldOpenWaitsForItsLastForm) {
  TScratchDir dir;
  const std::string location = dir.Path("store.db");
  const std::string folder = SpoolFolder(location, dir.Dir());
  auto store = OpenRecordStore(location, TStoreOpen::kCreate);
  TSpool spool(folder, location);
  TTuningRecord server = Rec("srv");
  spool.PutOpen(server);
  spool.Put(Rec("r1"));
  // Held by its program (here another spool object stands for it): not delivered yet.
  TSpool other(folder, location);
  EXPECT_EQ(other.Deliver(*store).Delivered, 1);
  EXPECT_EQ(spool.State().HeldOpen, 1);
  // Its last form replaces it.
  server.Restored.push_back({"server", "V2.1.6a", true});
  spool.Put(server);
  EXPECT_EQ(spool.State().HeldOpen, 0);
  EXPECT_EQ(other.Deliver(*store).Delivered, 1);
  ASSERT_EQ(StoredUids(*store), (std::vector<std::string>{"r1", "srv"}));

  // A program that ended while its record was held: the record goes on as it was.
  {
    TSpool ended(folder, location);
    ended.PutOpen(Rec("srv2"));
  }
  EXPECT_EQ(other.Deliver(*store).Delivered, 1);
  EXPECT_EQ(StoredUids(*store), (std::vector<std::string>{"r1", "srv", "srv2"}));
}

TEST(Spool, AFileAnotherProgramHoldsIsLeftToIt) {
  TScratchDir dir;
  const std::string location = dir.Path("store.db");
  TSpool spool(SpoolFolder(location, dir.Dir()), location);
  for (const char* uid : {"r1", "r2", "r3"}) spool.Put(Rec(uid));
  const std::vector<std::string> queued = Files(spool.Queue());
  auto held = TSpoolFile::Claim(spool.Queue() + queued[1]);
  ASSERT_TRUE(held);
  EXPECT_FALSE(TSpoolFile::Claim(spool.Queue() + queued[1]));
  auto store = OpenRecordStore(location, TStoreOpen::kCreate);
  TSpoolDelivery result = spool.Deliver(*store);
  EXPECT_EQ(result.Delivered, 2);
  EXPECT_EQ(result.Waiting, 1);
  // Its holder stored it and removed it.
  held->Remove();
  held.reset();
  EXPECT_EQ(spool.State().Waiting, 0);
  EXPECT_FALSE(TSpoolFile::Claim(spool.Queue() + queued[1]));
}

// The same cases against a SQLite file and the throwaway PostgreSQL server.
class Delivery : public ::testing::TestWithParam<bool> {
 protected:
  std::string Location() {
    if (!GetParam()) return dir_.Path("store.db");
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? std::tolower(ch) : '_';
    return SharedPgServer().NewDatabase("s_" + name);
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
  TSpool spool(SpoolFolder(location, dir_.Dir()), location);
  auto store = OpenRecordStore(location, TStoreOpen::kCreate);
  spool.Put(Rec("r1"));
  spool.Put(Rec("r2"));
  // r1 reached the store, the process died before it removed the file.
  store->Add(Rec("r1"));
  std::vector<std::string> heard;
  const TSpoolDelivery result =
      spool.Deliver(*store, [&](const TTuningRecord& r) { heard.push_back(r.Uid); });
  EXPECT_EQ(result.Delivered, 2);
  EXPECT_EQ(result.Waiting, 0);
  EXPECT_TRUE(result.Problem.empty()) << result.Problem;
  EXPECT_EQ(heard, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(StoredUids(*store), (std::vector<std::string>{"r1", "r2"}));
  // Delivered to the end: the queue is empty.
  EXPECT_TRUE(Files(spool.Queue()).empty());
  EXPECT_EQ(spool.Deliver(*store).Delivered, 0);
}

TEST_P(Delivery, ARefusedRecordIsMovedAsideAndTheRestGoesOn) {
  const std::string location = Location();
  TSpool spool(SpoolFolder(location, dir_.Dir()), location);
  auto store = OpenRecordStore(location, TStoreOpen::kCreate);
  RefuseMac(*store, location, "0BADBAD0");
  store = OpenRecordStore(location, TStoreOpen::kCreate);
  spool.Put(Rec("r1"));
  spool.Put(Rec("bad", "0BADBAD0"));
  spool.Put(Rec("r3"));
  const TSpoolDelivery result = spool.Deliver(*store);
  EXPECT_EQ(result.Delivered, 2);
  EXPECT_EQ(result.Rejected, 1);
  EXPECT_EQ(result.Waiting, 0);
  EXPECT_EQ(StoredUids(*store), (std::vector<std::string>{"r1", "r3"}));
  // The refused record is kept whole in rejected/, with the store's reason beside it.
  const std::vector<std::string> rejected = Files(spool.Rejected());
  ASSERT_EQ(rejected.size(), 2u);
  EXPECT_EQ(DecodeSpoolFile(FileText(spool.Rejected() + rejected[0])), Rec("bad", "0BADBAD0"));
  EXPECT_EQ(rejected[1], rejected[0] + ".reason");
  const std::string reason = FileText(spool.Rejected() + rejected[1]);
  EXPECT_NE(reason.find(GetParam() ? "refuse" : "no such handheld"), std::string::npos) << reason;
  ASSERT_EQ(result.Notes.size(), 1u);
  EXPECT_NE(result.Notes[0].find("moved to " + spool.Rejected() + rejected[0]), std::string::npos)
      << result.Notes[0];
  // And later records are not held up by it.
  spool.Put(Rec("r4"));
  EXPECT_EQ(spool.Deliver(*store).Delivered, 1);
}

TEST_P(Delivery, AStoreThatIsAwayKeepsEverythingWaiting) {
  const std::string location = Location();
  TSpool spool(SpoolFolder(location, dir_.Dir()), location);
  auto store = OpenRecordStore(location, TStoreOpen::kCreate);
  spool.Put(Rec("r1"));
  spool.Put(Rec("r2"));
  if (GetParam()) {
    SharedPgServer().Stop();
  } else {
    // Another process holds the write lock beyond the busy time-out.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(location.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const TSpoolDelivery result = spool.Deliver(*store);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(result.Waiting, 2);
    EXPECT_FALSE(result.Problem.empty());
  }
  if (GetParam()) {
    const TSpoolDelivery result = spool.Deliver(*store);
    SharedPgServer().Start();
    EXPECT_EQ(result.Waiting, 2);
    EXPECT_FALSE(result.Problem.empty());
    store = OpenRecordStore(location, TStoreOpen::kCreate);
  }
  EXPECT_EQ(spool.Deliver(*store).Delivered, 2);
  EXPECT_EQ(StoredUids(*store), (std::vector<std::string>{"r1", "r2"}));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, Delivery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Postgres" : "SqliteFile"; });

}  // namespace
