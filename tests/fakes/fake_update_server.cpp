/*
 * Serves an update manifest and its package over loopback HTTP, with faults that a test can switch
 * on. offer() zips a program, has the minisign tool sign the archive and stores both; the manifest
 * route then announces them and the package route delivers the bytes. One mutex guards the offer,
 * the chosen fault, the request log and the stop flag, since the test and the server's threads
 * share them.
 */
#include "fakes/fake_update_server.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

extern char** environ;

namespace pw::test {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Packs three bytes into 24 bits and emits four 6-bit digits; one or two leftover bytes are padded
// with "=". The single byte "M" (77) gives digits 19 and 16, so "TQ==". The uint8_t casts keep
// bytes above 127 from being sign-extended into the other digits.
std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = uint8_t(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63], out += kAlphabet[(v >> 12) & 63], out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63], out += kAlphabet[(v >> 12) & 63], out += kAlphabet[(v >> 6) & 63], out += '=';
  }
  return out;
}

// Takes the arguments by value because argv needs writable, null-terminated strings that live
// until the spawn. Input comes from /dev/null, so a prompt meets end of file instead of blocking
// the test. A failed spawn, a death by signal and a non-zero exit all throw.
void run_or_throw(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("minisign failed (is the minisign package installed?)");
}

}  // namespace

std::string zip_program(const std::filesystem::path& program) {
  const std::string bytes = read_all(program);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close() drops the archive's reference to the sink; this extra one keeps the finished zip
  // readable afterwards and is released by zip_source_free() below.
  zip_source_keep(sink);
  zip_t* archive = zip_open_from_source(sink, ZIP_TRUNCATE, &error);
  // The source only points at `bytes`, and libzip reads it during zip_close(), so `bytes` must
  // live until then.
  zip_source_t* data = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  zip_file_add(archive, "parcelwren", data, ZIP_FL_OVERWRITE);
  zip_close(archive);
  std::string out;
  zip_source_open(sink);
  zip_source_seek(sink, 0, SEEK_END);
  const auto size = zip_source_tell(sink);
  zip_source_seek(sink, 0, SEEK_SET);
  out.resize(size_t(size));
  zip_source_read(sink, out.data(), zip_uint64_t(size));
  zip_source_close(sink);
  zip_source_free(sink);
  zip_error_fini(&error);
  return out;
}

std::string release_comment(std::string_view version, std::string_view platform) {
  return "version:" + std::string(version) + " platform:" + std::string(platform);
}

std::string sign_for_tests(const std::string& data, bool unknown_key, const std::string& trusted_comment) {
  // Process id and content hash in the name keep test processes and different packages out of each
  // other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("pw-sign-" + std::to_string(getpid()) + "-" +
                                                             std::to_string(std::hash<std::string>{}(data)));
  std::filesystem::create_directories(dir);
  const auto file = dir / "package.zip";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // minisign reads it.
  std::ofstream(file, std::ios::binary) << data;
  std::string key = std::string(PW_UPDATE_KEY_DIR) + "/test.key";
  // A freshly generated key pair gives a well-formed signature that does not verify against the
  // public half of test.key.
  if (unknown_key) {
    key = (dir / "other.key").string();
    run_or_throw({"minisign", "-G", "-W", "-f", "-p", (dir / "other.pub").string(), "-s", key});
  }
  run_or_throw({"minisign", "-S", "-s", key, "-m", file.string(), "-x", (dir / "package.zip.minisig").string(), "-t",
                trusted_comment});
  const std::string signature = read_all(dir / "package.zip.minisig");
  std::filesystem::remove_all(dir);
  return base64(signature);
}

FakeUpdateServer::FakeUpdateServer(int port) {
  server_.Get(R"(/updates/([^/]+)/([^/]+)/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    requests_.push_back(req.path);
    if (version_.empty()) {
      res.status = 204;
      return;
    }
    // The faulty signatures are made per request, so set_fault() works on an offer already in
    // place. WrongSignature signs the same package with another key; SignedForOlderVersion uses
    // the right key, but its trusted comment names 0.1.3 while the manifest announces version_.
    nlohmann::json manifest = {
        {"version", version_},
        {"notes", notes_},
        {"pub_date", date_},
        {"platforms",
         {{"linux-x86_64",
           {{"url", base_url() + "/packages/parcelwren-" + version_ + "-linux-x86_64.zip"},
            {"signature", fault_ == Fault::WrongSignature          ? sign_for_tests(package_, true)
                          : fault_ == Fault::SignedForOlderVersion ? sign_for_tests(package_, false, release_comment("0.1.3"))
                                                                   : signature_}}}}}};
    res.set_content(manifest.dump(), "application/json");
  });
  server_.Get(R"(/packages/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string body;
    Fault fault;
    {
      // Copies the state and releases the lock, so a long download does not block other requests
      // or the test.
      std::lock_guard lock(mutex_);
      requests_.push_back(req.path);
      body = package_;
      fault = fault_;
    }
    // The announced length shrinks with the body, so the transfer itself completes: a 1000-byte
    // package arrives as 500 bytes.
    if (fault == Fault::BrokenDownload) body.resize(body.size() / 2);
    if (fault == Fault::Stall) {
      // The provider runs after this handler has returned, so it shares ownership of the bytes.
      auto shared = std::make_shared<const std::string>(std::move(body));
      res.set_content_provider(shared->size(), "application/zip",
                               [this, shared](size_t offset, size_t, httplib::DataSink& sink) {
                                 // Announces the full length but sends at most 64 KiB or half the
                                 // package, whichever is less: 50,000 of 100,000 bytes. The next
                                 // call then waits until the destructor sets stopping_, and false
                                 // ends the transfer unfinished.
                                 const size_t sent_before_stall = std::min<size_t>(64 * 1024, shared->size() / 2);
                                 if (offset < sent_before_stall)
                                   return sink.write(shared->data() + offset, sent_before_stall - offset);
                                 std::unique_lock lock(mutex_);
                                 stopping_cv_.wait(lock, [this] { return stopping_; });
                                 return false;
                               });
      return;
    }
    if (fault == Fault::NoLength) {
      // Chunked transfer carries no Content-Length, so the client cannot know the size beforehand.
      // A package of 150,000 bytes goes out as 65,536, 65,536 and 18,928 bytes, then done() closes
      // the stream.
      res.set_chunked_content_provider("application/zip", [body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        const size_t n = std::min<size_t>(64 * 1024, body.size() - offset);
        return sink.write(body.data() + offset, n);
      });
      return;
    }
    res.set_content(std::move(body), "application/zip");
  });
  port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1") : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("fake update server: port not free");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping_ must be set before the join, because a stalled download waits for nothing else and
// would keep the server thread from ending.
FakeUpdateServer::~FakeUpdateServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_.stop();
  thread_.join();
}

std::string FakeUpdateServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeUpdateServer::offer(std::string version, const std::filesystem::path& program, std::string notes,
                             std::string date) {
  // Zipping and signing happen before the lock, so requests are not held up by them. The five
  // fields then change under one lock, so a manifest cannot mix two offers.
  std::string package = zip_program(program);
  std::string signature = sign_for_tests(package, false, release_comment(version));
  std::lock_guard lock(mutex_);
  version_ = std::move(version), notes_ = std::move(notes), date_ = std::move(date);
  package_ = std::move(package), signature_ = std::move(signature);
}

// An empty version_ makes the manifest route answer 204; the package stays stored and can still be
// downloaded.
void FakeUpdateServer::offer_nothing() {
  std::lock_guard lock(mutex_);
  version_.clear();
}

void FakeUpdateServer::set_fault(Fault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

std::vector<std::string> FakeUpdateServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string FakeUpdateServer::package() const {
  std::lock_guard lock(mutex_);
  return package_;
}

}  // namespace pw::test
