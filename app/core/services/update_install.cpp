/*
 * Downloads an update archive, checks its signature, unpacks it and swaps it for the installed
 * folder, then helps the new process take over from the old. download_and_swap runs the whole job
 * and reports through events; its inner coroutine calls verify_signature, unpack, find_dot_app and
 * install_extracted in that order and stops at the first failure. The archive is not opened as a
 * zip before its signature has matched, and the live install is not touched before the new copy is
 * complete beside it. relaunch, after_update_pid and wait_for_process_end form the handover
 * between the two processes.
 */
#include "app/core/services/update_install.h"

#include "app/core/services/updater.h"
#include "app/core/support/zip_archive.h"
#include "base/base64.h"
#include "base/child_process.h"
#include "base/fd.h"
#include "base/rt/rt.h"
#include "base/text.h"
#include "model-sdk/net/http_stream.h"
#include "model-sdk/providers/sorvi_voice/gateway_url.h"

#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halvet::updater {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kDownloadConnectLimit{10};
// Half an hour, used both for a single read and for the whole transfer, so a slow but steady
// download is not cut off early.
constexpr std::chrono::seconds kDownloadLimit{1800};

// Reads errno, so it must be called right after the failed call, before anything else can change
// it.
std::string os_error() {
    return std::strerror(errno);
}

void send_event(const rt::Sender<InstallEvent>& events, InstallEvent event) {
    // The UI side may be gone; the install carries on regardless.
    (void)events.send(std::move(event));
}

// A path inside the unpack folder for an entry name; none when the name is absolute or climbs out.
std::optional<fs::path> contained(std::string_view name) {
    // Backslashes are refused outright, though Linux would accept them in a name. Below,
    // "a/./b//c" becomes "a/b/c", while "a/../b" is refused even though it would end up inside. A
    // name such as "." leaves nothing and gives none.
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    fs::path relative;
    for (const auto& part : fs::path(name)) {
        if (part == "..") {
            return std::nullopt;
        }
        if (part.empty() || part == ".") {
            continue;
        }
        relative /= part;
    }
    if (relative.empty()) {
        return std::nullopt;
    }
    return relative;
}

// Whether a link at `relative` pointing to `target` stays inside the unpack folder.
bool link_stays_inside(const fs::path& relative, std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return false;
    }
    // Depth is the number of folders between the unpack folder and the link. For "app/lib/x" it
    // starts at 2, so "../../y" ends the climb at 0 and passes, and "../../../y" reaches -1 and is
    // refused. Checking at each step also refuses a target that climbs out and comes back.
    int depth = 0;
    for (const auto& part : relative.parent_path()) {
        (void)part;
        ++depth;
    }
    for (const auto& part : fs::path(target)) {
        if (part == "..") {
            if (--depth < 0) {
                return false;
            }
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
    }
    return true;
}

// A folder that already exists is not an error, so unpack can call this for each entry without
// tracking what it has made.
Result<Ok> make_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return errf("{}: {}", dir.string(), ec.message());
    }
    return Ok{};
}

// Reads the whole entry into memory and closes the zip file handle on each way out. An empty entry
// gives an empty string, not an error.
Result<std::string> read_member(zip_t* archive, zip_uint64_t index, std::string_view name) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr) {
        return errf("{}: {}", name, zip_error_strerror(zip_get_error(archive)));
    }
    std::string data;
    std::array<char, 16384> buffer{};
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) {
            // The text is copied before the close, because it belongs to the file handle.
            std::string cause = zip_error_strerror(zip_file_get_error(file));
            zip_fclose(file);
            return errf("{}: {}", name, cause);
        }
        if (got == 0) {
            break;
        }
        data.append(buffer.data(), static_cast<std::size_t>(got));
    }
    zip_fclose(file);
    return data;
}

Result<Ok> copy_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // Links are copied as links. Following them would turn each one into a second copy of its
    // target.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        return err(ec.message());
    }
    return Ok{};
}

}  // namespace

bool acceptable_download_url(std::string_view url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    // Limits the address to the two web schemes first, then leaves the decision on plain http to
    // the rule that also guards the account's tokens.
    if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http")) {
        return false;
    }
    return sorvi_voice::may_carry_token(url);
}

// A raw Ed25519 public key is exactly 32 bytes, so text that is not base64 or decodes to another
// length is unusable.
bool usable_public_key(std::string_view public_key) {
    auto key_bytes = base64::decode(public_key);
    return key_bytes && key_bytes->size() == 32;
}

// Checks an Ed25519 signature over the archive's exact bytes. A signature that is not base64 gives
// the same message as one that does not match, while a missing signature, a missing key and an
// unreadable file each have their own.
Result<Ok> verify_signature(const fs::path& archive, const std::optional<std::string>& signature,
                            std::string_view public_key) {
    if (!signature || signature->empty()) {
        return err("update signature missing");
    }
    if (!usable_public_key(public_key)) {
        return err("no update signing key configured");
    }
    auto key_bytes = base64::decode(public_key);
    auto signature_bytes = base64::decode(*signature);
    if (!signature_bytes) {
        return err("update signature does not match");
    }
    // O_NOFOLLOW makes the open fail if the archive's own name is a symbolic link, so the bytes
    // checked come from a real file at that path.
    fd::UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0) {
        return errf("read {}: {}", archive.string(), os_error());
    }
    // mmap refuses a length of zero, so an empty archive stays unmapped and is checked as zero
    // bytes.
    const auto size = static_cast<std::size_t>(st.st_size);
    // Mapped, not read into memory: the archive may be large.
    void* mapped = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0) : nullptr;
    if (size > 0 && mapped == MAP_FAILED) {
        return errf("read {}: {}", archive.string(), os_error());
    }
    // Releases the mapping on each return below. MAP_FAILED has already left the function, so the
    // deleter sees only a real mapping or null.
    std::unique_ptr<void, std::function<void(void*)>> unmap(mapped, [size](void* p) {
        if (p != nullptr) {
            ::munmap(p, size);
        }
    });
    // Ed25519 takes the whole message in one call and has no separate digest, hence the null
    // digest argument and the mapping of the full file. The chain below stops at the first
    // failure, so a null key or context is not used, and both free calls accept null.
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes->data(), key_bytes->size());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool good = key != nullptr && context != nullptr &&
                      EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                      EVP_DigestVerify(context, signature_bytes->data(), signature_bytes->size(),
                                       static_cast<const unsigned char*>(mapped), size) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    if (!good) {
        return err("update signature does not match");
    }
    return Ok{};
}

// Writes files and folders in archive order and creates the links last. It stops at the first bad
// entry and leaves what it has already written in dest, so the caller must give it a folder it can
// throw away.
Result<Ok> unpack(const fs::path& archive_path, const fs::path& dest) {
    auto archive = zip_archive::open_archive(archive_path);
    if (!archive) {
        return err(std::move(archive.error()));
    }
    zip_t* za = archive->handle();
    const zip_int64_t count = zip_get_num_entries(za, 0);
    // Links wait here until the files are written. If they were made at once, a later entry could
    // be written through a link from the same archive.
    std::vector<std::pair<fs::path, std::string>> links;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // The raw name is checked and used as stored, with no character set conversion in between.
        const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
        if (raw == nullptr) {
            return err(zip_error_strerror(zip_get_error(za)));
        }
        const std::string_view name(raw);
        auto relative = contained(name);
        if (!relative) {
            return errf("entry {} lies outside the archive folder", name);
        }
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(za, index, 0, &system, &attributes) != 0) {
            return err(zip_error_strerror(zip_get_error(za)));
        }
        // Only archives made on Unix keep a file mode in the upper 16 bits. 0x81ED0000 gives
        // 0100755, a regular file with mode 755; for other systems the mode is 0 and the entry is
        // a plain file or, by its trailing slash, a folder.
        const mode_t mode = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
        const fs::path path = dest / *relative;
        if (name.ends_with('/') || S_ISDIR(mode)) {
            if (auto made = make_dirs(path); !made) {
                return made;
            }
            continue;
        }
        auto data = read_member(za, index, name);
        if (!data) {
            return err(std::move(data.error()));
        }
        // An archive need not list a folder before the files in it, or at all.
        if (auto made = make_dirs(path.parent_path()); !made) {
            return made;
        }
        // For a link entry the data just read is the target path, not file content.
        if (S_ISLNK(mode)) {
            if (!link_stays_inside(*relative, *data)) {
                return errf("link {} points outside the archive folder", name);
            }
            links.emplace_back(path, std::move(*data));
            continue;
        }
        // The mask drops the setuid, setgid and sticky bits, so 0104755 becomes 0755. An entry
        // without permission bits gets 0644.
        const mode_t permissions = (mode & 0777) != 0 ? (mode & 0777) : 0644;
        // O_EXCL turns a second entry of the same name into an error instead of an overwrite. The
        // file stays at 0600 while it is written and gets its real mode through fchmod, which the
        // umask does not affect.
        fd::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) {
            return errf("{}: {}", path.string(), os_error());
        }
        if (auto wrote = fd::write_all(out.get(), *data); !wrote) {
            return errf("{}: {}", path.string(), wrote.error());
        }
        if (::fchmod(out.get(), permissions) != 0) {
            return errf("{}: {}", path.string(), os_error());
        }
    }
    for (const auto& [path, target] : links) {
        std::error_code ec;
        // Fails if something already exists at that path, so a link cannot replace an unpacked
        // file.
        fs::create_symlink(target, path, ec);
        if (ec) {
            return errf("{}: {}", path.string(), ec.message());
        }
    }
    return Ok{};
}

// Looks only at direct subfolders and goes by the executable inside, not by the folder's name.
// Links are passed over, both as the folder and as the executable. Directory order is not defined,
// so with two matches either may be returned. A folder that cannot be read gives none.
std::optional<fs::path> find_dot_app(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) {
            continue;
        }
        const fs::path exe = it->path() / kExecutable;
        if (fs::is_regular_file(fs::symlink_status(exe, type_ec))) {
            return it->path();
        }
    }
    return std::nullopt;
}

// Swaps in the new version with two renames: the install moves to "old" in a stage folder, then
// "new" moves into its place. If the second rename fails, the old folder is moved back. Between
// the two there is no install folder at all, so everything slow happens before the first.
Result<Ok> install_extracted(const fs::path& bundle, const fs::path& install_dir, const RenameFn& rename) {
    const auto failed = [](std::string_view cause) { return errf("install failed: {}", cause); };
    // The folder must be the very one replaceable_install_dir finds for its executable; this keeps
    // a wrong path from being moved away and deleted.
    if (replaceable_install_dir(install_dir / kExecutable) != fs::weakly_canonical(install_dir)) {
        return failed(fmt::format("{} is not a replaceable install folder", install_dir.string()));
    }
    // The stage sits next to the install because a rename cannot cross filesystems. mkdtemp
    // replaces the X characters in place, so pattern holds the real path afterwards.
    std::string pattern = (install_dir.parent_path() / ".halvet-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return failed(fmt::format("{}: {}", install_dir.parent_path().string(), os_error()));
    }
    const fs::path stage(pattern);
    const auto cleanup = [&] {
        std::error_code ignored;
        fs::remove_all(stage, ignored);
    };
    const fs::path staged_new = stage / "new";
    const fs::path staged_old = stage / "old";
    // The long copy, which may run out of space, ends before the live install is touched; a
    // failure here costs only the stage.
    if (auto copied = copy_tree(bundle, staged_new); !copied) {
        cleanup();
        return failed(copied.error());
    }
    // Same permissions on the folder itself as the bundle's.
    std::error_code ec;
    fs::permissions(staged_new, fs::status(bundle, ec).permissions(), ec);
    // The rename function returns an error code, so a true value means that the move failed.
    if (auto moved = rename(install_dir, staged_old); moved) {
        cleanup();
        return failed(moved.message());
    }
    if (auto moved = rename(staged_new, install_dir); moved) {
        if (auto restored = rename(staged_old, install_dir); restored) {
            // The old folder stays in the stage for the user to recover; say where.
            return failed(fmt::format("{} (the previous install is kept in {})", moved.message(), staged_old.string()));
        }
        // Reached only when the old install is back in place, so the stage holds nothing that is
        // still needed.
        cleanup();
        return failed(moved.message());
    }
    // This deletes the previous version too, so there is no way back after it.
    cleanup();
    return Ok{};
}

asio::awaitable<Result<Ok>> download_and_swap_inner(InstallJob job, rt::Sender<InstallEvent> events) {
    // The address and the presence of a signature are checked before any network use, so a job
    // that could not be installed is not downloaded.
    if (!acceptable_download_url(job.url)) {
        co_return err("download: the update address must use https");
    }
    if (!job.signature || job.signature->empty()) {
        co_return err("update signature missing");
    }
    const fs::path archive = job.work_dir / kArchiveName;
    auto executor = co_await asio::this_coro::executor;
    net::HttpPostOptions options;
    options.connect_timeout = kDownloadConnectLimit;
    options.read_timeout = kDownloadLimit;
    options.total_timeout = kDownloadLimit;
    options.tls.extra_ca_pem = job.extra_ca_pem;
    auto getting = net::http_get(executor, job.url, std::move(options));
    auto response = co_await std::move(getting);
    if (!response) {
        co_return errf("download: {}", response.error());
    }
    if (response->status() < 200 || response->status() > 299) {
        co_return errf("download HTTP {}", net::status_line(response->status()));
    }
    // Known only if the whole header value is a number; otherwise the download goes on without
    // percentages.
    std::optional<std::uint64_t> total;
    if (auto length = response->header("content-length")) {
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
        if (ec == std::errc() && end == length->data() + length->size()) {
            total = value;
        }
    }
    // O_EXCL here and the plain mkdir of "out" below both fail on leftovers, so each job needs a
    // fresh work folder. It is removed on success only.
    fd::UniqueFd file(::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        co_return errf("create zip: {}", os_error());
    }
    send_event(events, InstallProgress{});
    std::uint64_t written = 0;
    std::optional<std::uint8_t> last_percent;
    for (;;) {
        auto piece = co_await response->next_chunk();
        if (!piece) {
            co_return errf("download body: {}", piece.error());
        }
        // An empty piece marks the end of the body, as opposed to an error.
        if (!*piece) {
            break;
        }
        if (auto wrote = fd::write_all(file.get(), **piece); !wrote) {
            co_return errf("write zip: {}", wrote.error());
        }
        written += (*piece)->size();
        if (total && *total > 0) {
            // 1,500 of 4,000 bytes give 37. The cap at 100 keeps the value within eight bits when
            // more bytes arrive than the header announced. Sending only on a change limits this to
            // 101 percent events, however many pieces come.
            const auto percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(100, written * 100 / *total));
            if (percent != last_percent) {
                last_percent = percent;
                send_event(events, InstallProgress{percent});
            }
        }
    }
    // Write errors may show up only at fsync or close, so both are checked before the file is read
    // again. release keeps the UniqueFd from closing the descriptor twice.
    if (::fsync(file.get()) != 0 || ::close(file.release()) != 0) {
        co_return errf("flush zip: {}", os_error());
    }
    if (auto verified = verify_signature(archive, job.signature, job.public_key); !verified) {
        co_return err(std::move(verified.error()));
    }
    // Sent only once the signature has matched, so a listener that sees it knows the download and
    // the check are done.
    send_event(events, InstallStarted{});
    const fs::path out = job.work_dir / "out";
    if (::mkdir(out.c_str(), 0700) != 0) {
        co_return errf("mkdir out: {}", os_error());
    }
    if (auto unpacked = unpack(archive, out); !unpacked) {
        co_return errf("unzip failed: {}", unpacked.error());
    }
    auto bundle = find_dot_app(out);
    if (!bundle) {
        co_return err("no .app found in the update zip");
    }
    RenameFn rename = job.rename ? job.rename : [](const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
    };
    if (auto installed = install_extracted(*bundle, job.install_dir, rename); !installed) {
        co_return installed;
    }
    // The new version is already in place, so a failure to tidy up must not turn the result into
    // an error.
    std::error_code ignored;
    fs::remove_all(job.work_dir, ignored);
    co_return Ok{};
}

// Turns whatever the inner coroutine returns, success or error, into one closing InstallDone. The
// inner call gets its own copy of the sender, so this one can still send afterwards.
asio::awaitable<void> download_and_swap(InstallJob job, rt::Sender<InstallEvent> events) {
    auto working = download_and_swap_inner(std::move(job), events);
    Result<Ok> result = co_await std::move(working);
    send_event(events, InstallDone{std::move(result)});
}

// Fails both when the program cannot be started and when it exits with a code other than 0; the
// second message carries its trimmed error output. Normal output is dropped.
Result<Ok> run(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto ran = process::run_process(argv);
    if (!ran) {
        // "spawn {program}: {cause}" from the process layer; ours is "{program}: {cause}".
        std::string cause = ran.error();
        const std::string prefix = fmt::format("spawn {}: ", program);
        if (cause.starts_with(prefix)) {
            cause.erase(0, prefix.size());
        }
        return errf("{}: {}", program, cause);
    }
    if (ran->exit_code != 0) {
        return errf("{} failed: {}", program, text::trim(ran->stderr_text));
    }
    return Ok{};
}

// Starts the executable from the install folder, which is the new version after a swap, and passes
// this process's id so that the new one can learn through after_update_pid whom to wait for.
Result<pid_t> relaunch(const fs::path& install_dir) {
    return process::spawn_process(
        {(install_dir / kExecutable).string(), fmt::format("{}{}", kAfterUpdateOption, ::getpid())});
}

std::optional<pid_t> after_update_pid(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        if (argument.starts_with(kAfterUpdateOption)) {
            const std::string_view digits = std::string_view(argument).substr(kAfterUpdateOption.size());
            pid_t pid = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
            // The rest of the argument must be a whole positive number. "12x", "0", "-5" or a
            // number too large for pid_t is passed over and the search goes on.
            if (ec == std::errc() && end == digits.data() + digits.size() && pid > 0) {
                return pid;
            }
        }
    }
    return std::nullopt;
}

bool wait_for_process_end(pid_t pid, std::chrono::milliseconds limit) {
    // A pidfd becomes readable when the process ends, a zombie included, whoever its parent is.
    fd::UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!handle) {
        // ESRCH means the process is already gone, which is what the caller waits for. On other
        // errors its state is unknown, and the answer is false.
        return errno == ESRCH;
    }
    pollfd waiting{handle.get(), POLLIN, 0};
    int ready = 0;
    do {
        // After a signal the wait starts again with the full limit, so the total can exceed it. A
        // timeout gives 0 and so false.
        ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace halvet::updater
