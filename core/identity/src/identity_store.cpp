/*
 * Persists the local identity store as one JSON document. ParseContent and WriteContent convert
 * between the text and StoreContent, ReadFile and ReplaceFile move that text to and from disk, and
 * SecureFolders checks or creates the two folder levels first. Read only checks the folders, and
 * reads a missing folder or file as an empty store. Update creates the folders, takes an exclusive
 * flock on a separate lock file, reads, lets the caller change the content and writes it back only
 * when asked. The lock is held until Update returns, when its Fd closes.
 */
#include "identity_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "vexa/base/json_parse.h"
#include "vexa/base/private_folder.h"

namespace vexa::identity {
namespace {

// ParseContent accepts only this version; a file with any other version reads as damaged.
constexpr int kStoreVersion = 1;
// Owner read and write only; used for the lock file and for the temporary that becomes the store.
constexpr mode_t kFileMode = 0600;

// Closes a file descriptor when it goes out of scope.
class Fd {
 public:
  // Takes ownership of `fd`; a negative value from a failed open is held but never closed.
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }
  bool ok() const { return m_fd >= 0; }

 private:
  int m_fd;
};

std::string ReadFailed(const std::filesystem::path& p) {
  return "本地身份信息文件读取失败: " + p.string();
}
std::string Damaged(const std::filesystem::path& p) {
  return "本地身份信息文件已损坏: " + p.string();
}
std::string WriteFailed(const std::filesystem::path& p) {
  return "本地身份信息文件写入失败: " + p.string();
}
std::string CannotMakeFolder(const std::filesystem::path& p) {
  return "无法创建本地身份信息目录: " + p.string();
}
std::string FolderNotPrivate(const std::filesystem::path& p) {
  return "本地身份信息目录不属于当前用户或可被他人写入, 拒绝使用: " + p.string();
}

// A stored work factor outside this range is not one this program wrote: a
// huge one would keep sign-in hashing for hours.
constexpr int kMinIterations = 1'000;
constexpr int kMaxIterations = 10'000'000;

// False when member `name` is absent, is not a string, or FromHex rejects its text.
bool ReadHex(const rapidjson::Value& object, const char* name, Bytes& out) {
  auto it = object.FindMember(name);
  return it != object.MemberEnd() && it->value.IsString() &&
         FromHex(std::string_view(it->value.GetString(), it->value.GetStringLength()), out);
}

// Returns false at the first departure from the layout WriteContent produces. The version must be
// an int equal to kStoreVersion, token_key must be hex and users an object. Each entry needs a
// string user_id, an int iterations from 1,000 to 10,000,000 (999 fails), and hex salt and hash.
// On false, `content` may be partly filled; Read then throws rather than return it.
bool ParseContent(const std::string& text, StoreContent& content) {
  rapidjson::Document doc;
  if (!ParseJson(doc, text).Ok() || !doc.IsObject()) return false;
  auto version = doc.FindMember("version");
  if (version == doc.MemberEnd() || !version->value.IsInt() ||
      version->value.GetInt() != kStoreVersion) {
    return false;
  }
  if (!ReadHex(doc, "token_key", content.token_key)) return false;
  auto users = doc.FindMember("users");
  if (users == doc.MemberEnd() || !users->value.IsObject()) return false;
  for (const auto& member : users->value.GetObject()) {
    const rapidjson::Value& entry = member.value;
    if (!entry.IsObject()) return false;
    UserRecord user;
    auto id = entry.FindMember("user_id");
    auto iterations = entry.FindMember("iterations");
    if (id == entry.MemberEnd() || !id->value.IsString() || iterations == entry.MemberEnd() ||
        !iterations->value.IsInt() || iterations->value.GetInt() < kMinIterations ||
        iterations->value.GetInt() > kMaxIterations || !ReadHex(entry, "salt", user.salt) ||
        !ReadHex(entry, "hash", user.hash)) {
      return false;
    }
    user.user_id.assign(id->value.GetString(), id->value.GetStringLength());
    user.iterations = iterations->value.GetInt();
    // If the JSON repeats a user name, emplace keeps the first entry and ignores later ones.
    content.users.emplace(std::string(member.name.GetString(), member.name.GetStringLength()),
                          std::move(user));
  }
  return true;
}

// Emits keys in the order ParseContent expects; users come out sorted by name because std::map
// iterates in key order.
std::string WriteContent(const StoreContent& content) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("version");
  writer.Int(kStoreVersion);
  writer.Key("token_key");
  writer.String(ToHex(content.token_key));
  writer.Key("users");
  writer.StartObject();
  for (const auto& [name, user] : content.users) {
    writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    writer.StartObject();
    writer.Key("user_id");
    writer.String(user.user_id);
    writer.Key("salt");
    writer.String(ToHex(user.salt));
    writer.Key("iterations");
    writer.Int(user.iterations);
    writer.Key("hash");
    writer.String(ToHex(user.hash));
    writer.EndObject();
  }
  writer.EndObject();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The whole file, or nullopt-like false when it does not exist.
bool ReadFile(const std::filesystem::path& path, std::string& text) {
  // O_NOFOLLOW refuses a symlink as the final component. ENOENT means no store yet and returns
  // false; any other open failure throws.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) return false;
    throw StoreError(ReadFailed(path));
  }
  std::string out;
  char chunk[4096];
  for (;;) {
    // Reads 4096-byte chunks until read returns 0; EINTR retries the same read.
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw StoreError(ReadFailed(path));
    }
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  text = std::move(out);
  return true;
}

// Loops because write may take fewer bytes than asked, e.g. 10,000 bytes going out as 4,096 then
// 5,904.
void WriteAll(int fd, const std::string& text, const std::filesystem::path& path) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw StoreError(WriteFailed(path));
    }
    done += static_cast<size_t>(n);
  }
}

// Writes the file through a temporary file and a rename, so that a reader
// never sees half a store and a crash never loses the old one.
void ReplaceFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  {
    // The temporary is the path plus ".tmp"; O_TRUNC drops leftovers of an earlier failed write.
    // fchmod is needed because open's mode applies only when it creates the file.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!fd.ok() || ::fchmod(fd.get(), kFileMode) != 0) throw StoreError(WriteFailed(path));
    WriteAll(fd.get(), text, path);
    // fsync before the rename puts the new bytes on disk before they take the store's name; the
    // inner scope closes the descriptor first.
    if (::fsync(fd.get()) != 0) throw StoreError(WriteFailed(path));
  }
  // On failure the temporary is removed and the previous store file is left in place.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    throw StoreError(WriteFailed(path));
  }
}

// The store's folder and the folder above it are this user's private
// folders (without HOME the store lies in the shared temporary folder, where
// anyone may have made them first). `make` creates missing ones; otherwise a
// missing folder is reported as such.
PrivateFolder SecureFolders(const std::filesystem::path& folder, bool make) {
  // The parent is checked before the store folder. A missing level returns kMissing at once, while
  // an unmakeable or non-private level throws.
  for (const std::filesystem::path& level : {folder.parent_path(), folder}) {
    const PrivateFolder state = make ? MakePrivateFolder(level) : CheckPrivateFolder(level);
    switch (state) {
      case PrivateFolder::kReady:
        continue;
      case PrivateFolder::kMissing:
        return state;
      case PrivateFolder::kCannotMake:
        throw StoreError(CannotMakeFolder(level));
      case PrivateFolder::kNotPrivate:
        throw StoreError(FolderNotPrivate(level));
    }
  }
  return PrivateFolder::kReady;
}

}  // namespace

StoreContent IdentityStore::Read() const {
  StoreContent content;
  // A missing folder means nothing was ever stored, so the result has no token key and no users.
  if (SecureFolders(m_folder, false) == PrivateFolder::kMissing) return content;
  std::string text;
  if (!ReadFile(FilePath(), text)) return content;
  const bool parsed = ParseContent(text, content);
  // The text carries the token key and hashes in hex, so it is wiped whether or not it parsed.
  Cleanse(text);
  if (!parsed) throw StoreError(Damaged(FilePath()));
  return content;
}

void IdentityStore::Update(const std::function<bool(StoreContent&)>& change) {
  std::error_code ec;
  // Makes the folder two levels up with default permissions and ignores any error here.
  // SecureFolders then creates the two private levels and throws if it cannot.
  std::filesystem::create_directories(m_folder.parent_path().parent_path(), ec);
  SecureFolders(m_folder, true);
  const std::filesystem::path lock_path = m_folder / kLockName;
  // Locking a separate file keeps the lock on a file that ReplaceFile's rename never replaces.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!lock.ok()) throw StoreError(WriteFailed(FilePath()));
  // Blocks until no other process holds the lock; EINTR retries, any other error throws.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw StoreError(WriteFailed(FilePath()));
  }
  // The lock is released when the descriptor closes.
  StoreContent content = Read();
  // When `change` returns false nothing is written, e.g. a known user signing in with a key
  // already stored.
  if (change(content)) {
    std::string text = WriteContent(content);
    ReplaceFile(FilePath(), text);
    Cleanse(text);
  }
  // Wipes this copy of the token key before the content goes out of scope.
  Cleanse(content.token_key);
}

}  // namespace vexa::identity
