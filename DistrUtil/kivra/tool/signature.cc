// signature.cc - signed archives: the builder's signature (-K), the check
// before anything of an extraction happens, proof of origin against keys the
// user names (-k), and the listing's line about the signer.
//
// A signed archive is an unsigned one with two additions: its feature list
// holds the word SIGNED (before NAME=), and its payload is followed by the
// signature block
//   signature  the signature file exactly as "ssh-keygen -Y sign -n kivra"
//              wrote it (armored text, 298 bytes for an Ed25519 key)
//   offset     8 bytes, big-endian: the file offset of the signature
//   length     4 bytes, big-endian: the signature's length
//   magic      the 8 bytes FOOTER_MAGIC
// The signature covers every byte in front of it: stub, trailer, payload.
// The 20 bytes after it are not signed, but they say where the signed bytes
// end, so changing them changes what is checked. An archive counts as signed
// when its trailer holds the word, or when its file ends in a block that is
// its own (offset, length and file size agree; the block of a signed archive
// stored raw as the payload of another never does). So a signed archive that
// lost its end (a cut download) or the word is refused instead of passing
// for an unsigned one, and an unsigned archive stays what it is.
//
// The builder hands every byte it writes to ssh-keygen as it goes (a tap on
// write_fully: standard output is never read back) and hashes the same bytes
// itself, so ssh-keygen's signature is checked before it is appended. A
// passphrase or an agent is ssh-keygen's business. When signing fails, the
// output already written carries the word but no signature: every check
// refuses it.
//
// Everything in a signature block and in a keys file is untrusted: parsed
// field by field through a cursor that checks that the bytes are there
// before it takes them, and refused with one line naming the file and the
// reason. The check reads the signed bytes once, in pieces, into SHA-512
// (libsodium), and verifies the Ed25519 signature over the bytes that
// ssh-keygen signs for that hash (signature_verifies).
#include "kivra.h"

#include <sodium.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

char signing_key[TEXT_BUF];
char trusted_keys[TEXT_BUF];

namespace {

// ---- format facts ----------------------------------------------------------------------
constexpr char SIGNED_WORD[] = "SIGNED";
constexpr char NAMESPACE[] = "kivra";
constexpr char KEY_TYPE[] = "ssh-ed25519";
constexpr char KEY_TYPE_SHOWN[] = "ED25519";  // as ssh-keygen -l shows the type
constexpr char HASH_NAME[] = "sha512";
constexpr char SIG_MAGIC[] = "SSHSIG";  // 6 bytes, no length before them
constexpr size_t SIG_MAGIC_LEN = sizeof SIG_MAGIC - 1;
constexpr uint32_t SIG_VERSION = 1;
constexpr size_t KEY_BYTES = crypto_sign_PUBLICKEYBYTES;  // 32
constexpr size_t SIG_BYTES = crypto_sign_BYTES;           // 64
constexpr size_t HASH_BYTES = crypto_hash_sha512_BYTES;   // 64
constexpr size_t U32_LEN = 4;
constexpr char SIG_BEGIN[] = "-----BEGIN SSH SIGNATURE-----\n";
constexpr char SIG_END[] = "-----END SSH SIGNATURE-----\n";
constexpr char PRIVATE_BEGIN[] = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
constexpr char PRIVATE_END[] = "-----END OPENSSH PRIVATE KEY-----";
constexpr char PRIVATE_MAGIC[] = "openssh-key-v1";  // with its NUL
constexpr char FOOTER_MAGIC[] = "kivraSIG";         // without its NUL
constexpr size_t FOOTER_MAGIC_LEN = sizeof FOOTER_MAGIC - 1;
constexpr size_t U64_LEN = 8;
constexpr size_t FOOTER_LEN = U64_LEN + U32_LEN + FOOTER_MAGIC_LEN;  // offset, length, magic
constexpr size_t SIG_TEXT_MAX = 2048;    // an Ed25519 signature takes 298
constexpr size_t KEY_FILE_MAX = 16384;   // a -K file; an OpenSSH RSA key takes 3.4 KiB
constexpr size_t KEY_LINE_MAX = 16384;   // a line of a -k file
constexpr size_t LINE_FIELDS_MAX = 64;   // fields of such a line looked at
constexpr size_t HASH_PIECE = 65536;
constexpr size_t FINGERPRINT_BUF = 64;   // "SHA256:" and 43 characters
constexpr long long SIGNATURE_BAD = -2;  // payload_end: refused after a message

struct Bytes {
    const uch *p;
    size_t n;
};

bool equals(Bytes b, const char *text) {
    return b.n == std::strlen(text) && std::memcmp(b.p, text, b.n) == 0;
}

uint32_t be32(const uch *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

long long be64(const uch *p) { return static_cast<long long>(uint64_t{be32(p)} << 32 | be32(p + U32_LEN)); }

void put_be32(uch *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uch>(v >> (24 - 8 * i));
}

// A cursor over untrusted bytes in the SSH wire format: every take checks
// that the bytes are there; a failed take takes nothing.
struct Cursor {
    Bytes rest;
    bool take(size_t n, Bytes *out) {
        if (n > rest.n) return false;
        *out = {rest.p, n};
        rest = {rest.p + n, rest.n - n};
        return true;
    }
    bool u32(uint32_t *v) {
        Bytes b;
        if (!take(U32_LEN, &b)) return false;
        *v = be32(b.p);
        return true;
    }
    bool string(Bytes *out) {
        uint32_t len;
        Cursor saved = *this;
        if (u32(&len) && take(len, out)) return true;
        *this = saved;
        return false;
    }
    bool string_is(const char *text) {
        Bytes b;
        return string(&b) && equals(b, text);
    }
};

// An Ed25519 public key blob: the key type, the 32 key bytes, nothing after.
bool parse_key_blob(Bytes blob, uch key[KEY_BYTES]) {
    Cursor c{blob};
    Bytes k;
    if (!c.string_is(KEY_TYPE) || !c.string(&k) || k.n != KEY_BYTES || c.rest.n != 0) return false;
    std::memcpy(key, k.p, KEY_BYTES);
    return true;
}

// Base64 text, newlines ignored, all of it decoded into out (cap bytes).
bool decode_base64(const char *text, size_t len, uch *out, size_t cap, size_t *got) {
    return sodium_base642bin(out, cap, text, len, "\n", got, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0;
}

// The blob of armored text: the begin line, base64 lines, the end line, and
// nothing else.
bool dearmor(const char *text, size_t len, const char *begin, const char *end, uch *out, size_t cap,
             size_t *got) {
    const size_t b = std::strlen(begin), e = std::strlen(end);
    if (len < b + e || std::memcmp(text, begin, b) != 0 || std::memcmp(text + len - e, end, e) != 0) return false;
    return decode_base64(text + b, len - b - e, out, cap, got);
}

// ---- signatures ---------------------------------------------------------------------------
struct Signature {
    uch key[KEY_BYTES];
    uch sig[SIG_BYTES];
};

// Parses a signature file; nullptr, or why it is refused.
const char *parse_signature(const char *text, size_t len, Signature *s) {
    uch blob[SIG_TEXT_MAX];
    size_t n;
    if (!dearmor(text, len, SIG_BEGIN, SIG_END, blob, sizeof blob, &n)) return "not an SSH signature";
    Cursor c{{blob, n}};
    Bytes b;
    uint32_t version;
    if (!c.take(SIG_MAGIC_LEN, &b) || !equals(b, SIG_MAGIC)) return "not an SSH signature";
    if (!c.u32(&version) || version != SIG_VERSION) return "unknown signature version";
    if (!c.string(&b) || !parse_key_blob(b, s->key)) return "not made with an Ed25519 key";
    if (!c.string_is(NAMESPACE)) return "not made for kivra archives (namespace)";
    if (!c.string(&b) || b.n != 0) return "reserved field not empty";
    if (!c.string_is(HASH_NAME)) return "hash is not sha512";
    if (!c.string(&b)) return "signature cut short";
    Cursor inner{b};
    if (!inner.string_is(KEY_TYPE) || !inner.string(&b) || b.n != SIG_BYTES || inner.rest.n != 0)
        return "not an Ed25519 signature";
    if (c.rest.n != 0) return "bytes after the signature";
    std::memcpy(s->sig, b.p, SIG_BYTES);
    return nullptr;
}

// Appends a wire string to msg at *at.
void put_string(uch *msg, size_t *at, const void *p, size_t n) {
    put_be32(msg + *at, static_cast<uint32_t>(n));
    std::memcpy(msg + *at + U32_LEN, p, n);
    *at += U32_LEN + n;
}

// What ssh-keygen signs for a message whose SHA-512 is hash: the magic, then
// as strings the namespace, the empty reserved field, the hash's name and
// the hash.
bool signature_verifies(const Signature &s, const uch hash[HASH_BYTES]) {
    uch msg[SIG_MAGIC_LEN + 4 * U32_LEN + sizeof NAMESPACE + sizeof HASH_NAME + HASH_BYTES];
    std::memcpy(msg, SIG_MAGIC, SIG_MAGIC_LEN);
    size_t at = SIG_MAGIC_LEN;
    put_string(msg, &at, NAMESPACE, sizeof NAMESPACE - 1);
    put_string(msg, &at, "", 0);
    put_string(msg, &at, HASH_NAME, sizeof HASH_NAME - 1);
    put_string(msg, &at, hash, HASH_BYTES);
    return crypto_sign_verify_detached(s.sig, msg, at, s.key) == 0;
}

void start_sodium() {
    if (sodium_init() < 0) fail("cannot start the cryptography library");
}

// The key's fingerprint as ssh-keygen -l shows it: "SHA256:" and the
// unpadded base64 of the SHA-256 of the key blob.
void fingerprint(const uch key[KEY_BYTES], char out[FINGERPRINT_BUF]) {
    uch blob[2 * U32_LEN + sizeof KEY_TYPE - 1 + KEY_BYTES];
    size_t at = 0;
    put_string(blob, &at, KEY_TYPE, sizeof KEY_TYPE - 1);
    put_string(blob, &at, key, KEY_BYTES);
    uch digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, blob, at);
    std::strcpy(out, "SHA256:");
    const size_t prefix = std::strlen(out);
    sodium_bin2base64(out + prefix, FINGERPRINT_BUF - prefix, digest, sizeof digest,
                      sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
}

// ---- public key lines (-k files, public -K files) -------------------------------------------
enum class KeyLine { skip, ed25519, other_type, no_key };

// Reads the key of one line: blank lines and '#' comments are skipped; else
// the key is the first field that names a key type and is followed by the
// base64 of a blob of that type (authorized_keys options may come first,
// and quoted option values do not split at blanks).
KeyLine parse_key_line(const char *line, uch key[KEY_BYTES]) {
    Bytes fields[LINE_FIELDS_MAX];
    size_t count = 0;
    for (const char *p = line; *p != '\0' && count < LINE_FIELDS_MAX;) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
            p++;
            continue;
        }
        if (count == 0 && *p == '#') return KeyLine::skip;
        const char *start = p;
        for (bool quoted = false; *p != '\0' && (quoted || !std::strchr(" \t\r\n", *p)); p++) {
            if (*p == '\\' && quoted && p[1] != '\0') {
                p++;
            } else if (*p == '"') {
                quoted = !quoted;
            }
        }
        fields[count++] = {reinterpret_cast<const uch *>(start), static_cast<size_t>(p - start)};
    }
    if (count == 0) return KeyLine::skip;
    static uch blob[KEY_LINE_MAX];
    for (size_t i = 0; i + 1 < count; i++) {
        size_t n;
        const char *text = reinterpret_cast<const char *>(fields[i + 1].p);
        if (!decode_base64(text, fields[i + 1].n, blob, sizeof blob, &n)) continue;
        Cursor c{{blob, n}};
        Bytes type;
        if (!c.string(&type) || type.n != fields[i].n || std::memcmp(type.p, fields[i].p, type.n) != 0) continue;
        if (!equals(type, KEY_TYPE)) return KeyLine::other_type;
        return parse_key_blob({blob, n}, key) ? KeyLine::ed25519 : KeyLine::no_key;
    }
    return KeyLine::no_key;
}

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

// Reads the -k file through: every line must be blank, a comment or a public
// key; Ed25519 keys count, keys of other types are passed over. When key is
// given, *found tells whether it is one of them. false after a message: the
// file cannot be read, a line is too long or holds no key, no Ed25519 key.
bool scan_trusted_keys(const uch *key, bool *found) {
    const char *name = trusted_keys;
    std::unique_ptr<FILE, FileCloser> f(std::fopen(name, "r"));
    if (!f) {
        report("%s: %s", name, std::strerror(errno));
        return false;
    }
    static char line[KEY_LINE_MAX];
    unsigned keys = 0;
    *found = false;
    for (unsigned number = 1;; number++) {
        // One line without its newline; a NUL byte in it stands as a byte
        // that no key holds.
        size_t n = 0;
        int c;
        while ((c = std::getc(f.get())) != EOF && c != '\n') {
            if (n + 1 == sizeof line) {
                report("%s: line %u: longer than %zu bytes", name, number, KEY_LINE_MAX - 1);
                return false;
            }
            line[n++] = c == '\0' ? '\x01' : static_cast<char>(c);
        }
        if (c == EOF && n == 0) break;
        line[n] = '\0';
        uch k[KEY_BYTES];
        const KeyLine kind = parse_key_line(line, k);
        if (kind == KeyLine::no_key) {
            report("%s: line %u: not an OpenSSH public key", name, number);
            return false;
        }
        if (kind != KeyLine::ed25519) continue;
        keys++;
        if (key != nullptr && std::memcmp(k, key, KEY_BYTES) == 0) *found = true;
    }
    if (std::ferror(f.get())) {
        report("%s: %s", name, std::strerror(errno));
        return false;
    }
    if (keys == 0) {
        report("%s: no Ed25519 public key in it", name);
        return false;
    }
    return true;
}

// ---- the archive opened last ---------------------------------------------------------------
struct {
    bool present;        // its trailer says SIGNED and its signature block parsed
    long long data_end;  // the signed bytes: from the start of the file to here
    Signature sig;
} opened;

// Reads n bytes at offset at of fd; false (errno 0 for a short file) when
// they are not all there.
bool read_at(int fd, long long at, void *buf, size_t n) {
    if (lseek(fd, static_cast<off_t>(at), SEEK_SET) != at) return false;
    return read_fully(fd, buf, n) == n;
}

// SHA-512 of the signed bytes of the archive opened last, read once in
// pieces; the file offset is put back. false after a message.
bool hash_signed_bytes(int fd, const char *path, uch hash[HASH_BYTES]) {
    const off_t here = lseek(fd, 0, SEEK_CUR);
    HeapBlock piece(static_cast<char *>(std::malloc(HASH_PIECE)));
    if (!piece) fail("out of memory");
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    if (lseek(fd, 0, SEEK_SET) != 0) read_error();
    progress_start("checking", path, opened.data_end, 0);
    for (long long left = opened.data_end; left > 0;) {
        const size_t want = left < static_cast<long long>(HASH_PIECE) ? static_cast<size_t>(left) : HASH_PIECE;
        const size_t n = read_fully(fd, piece.get(), want);
        if (n != want) {
            if (errno != 0) read_error();
            progress_end();
            report_as(path, "cut short while its signature was checked");
            return false;
        }
        crypto_hash_sha512_update(&state, reinterpret_cast<const uch *>(piece.get()), n);
        if (progress_hook != nullptr) progress_hook(static_cast<unsigned>(n));
        left -= static_cast<long long>(n);
    }
    progress_end();
    crypto_hash_sha512_final(&state, hash);
    if (lseek(fd, here, SEEK_SET) != here) read_error();
    return true;
}

// The feature list holds word as a whole word.
bool has_feature_word(const char *word) {
    const size_t len = std::strlen(word);
    for (const char *w = features;;) {
        const char *comma = std::strchr(w, ',');
        const size_t n = comma != nullptr ? static_cast<size_t>(comma - w) : std::strlen(w);
        if (n == len && std::memcmp(w, word, len) == 0) return true;
        if (comma == nullptr) return false;
        w = comma + 1;
    }
}

// ---- signing -------------------------------------------------------------------------------
struct {
    pid_t pid;
    int to;           // ssh-keygen's standard input
    int from;         // its standard output
    int write_errno;  // the first failed write to it; 0 while it takes everything
    long long written;  // bytes of the archive so far: where the signature will begin
    crypto_hash_sha512_state hash;
    uch key[KEY_BYTES];
} signer;

// tap_hook while the builder writes: every byte goes to the hash and to ssh-keygen.
void feed_signer(const void *buf, size_t n) {
    crypto_hash_sha512_update(&signer.hash, static_cast<const uch *>(buf), n);
    signer.written += static_cast<long long>(n);
    if (signer.write_errno == 0 && write_fully(signer.to, buf, n) != 0) signer.write_errno = errno;
}

// The Ed25519 public key of the -K file: the public part of an OpenSSH
// private key, or the first key line of a public key file (the form for a
// key held by an agent). Fails with a message naming the file.
void load_signing_key(uch key[KEY_BYTES]) {
    const char *name = signing_key;
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("%s: %s", name, std::strerror(errno));
    static char text[KEY_FILE_MAX + 1];
    size_t len = read_fully(fd, text, KEY_FILE_MAX + 1);
    const int err = errno;
    close(fd);
    if (len <= KEY_FILE_MAX && err != 0) fail("%s: %s", name, std::strerror(err));
    if (len > KEY_FILE_MAX) fail("%s: larger than %zu bytes: not a key", name, KEY_FILE_MAX);
    text[len] = '\0';

    const size_t begin = std::strlen(PRIVATE_BEGIN);
    if (len >= begin && std::memcmp(text, PRIVATE_BEGIN, begin) == 0) {
        while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) len--;
        static uch blob[KEY_FILE_MAX];
        size_t n;
        Cursor c{};
        Bytes b;
        uint32_t keys;
        if (dearmor(text, len, PRIVATE_BEGIN, PRIVATE_END, blob, sizeof blob, &n)) c.rest = {blob, n};
        if (!c.take(sizeof PRIVATE_MAGIC, &b) || std::memcmp(b.p, PRIVATE_MAGIC, b.n) != 0 || !c.string(&b) ||
            !c.string(&b) || !c.string(&b) || !c.u32(&keys) || keys < 1 || !c.string(&b))
            fail("%s: damaged OpenSSH private key", name);
        if (!parse_key_blob(b, key)) fail("%s: not an Ed25519 key", name);
        return;
    }
    for (char *line = text; line != nullptr && *line != '\0';) {
        char *next = std::strchr(line, '\n');
        if (next != nullptr) *next++ = '\0';
        switch (parse_key_line(line, key)) {
        case KeyLine::skip: break;
        case KeyLine::ed25519: return;
        case KeyLine::other_type: fail("%s: not an Ed25519 key", name);
        case KeyLine::no_key: fail("%s: not an Ed25519 key in OpenSSH format", name);
        }
        line = next;
    }
    fail("%s: not an Ed25519 key in OpenSSH format", name);
}

// A descriptor of a new pipe moved above standard error, so that it never
// takes the place of a standard descriptor that was closed.
int lifted(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (high < 0) fail("cannot make a pipe for ssh-keygen: %s", std::strerror(errno));
    close(fd);
    return high;
}

}  // namespace

bool archive_signed() { return opened.present; }

long long payload_end(int fd, const char *path) {
    opened.present = false;
    const bool marked = has_feature_word(SIGNED_WORD);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (!marked) return PAYLOAD_TO_END;
        report_as(path, "signed, but no regular file: its signature cannot be checked");
        return SIGNATURE_BAD;
    }
    const long long size = static_cast<long long>(st.st_size);
    const long long room = size - preamble_end;  // payload and signature block
    uch footer[FOOTER_LEN];
    const bool found = room >= static_cast<long long>(FOOTER_LEN) &&
                       read_at(fd, size - static_cast<long long>(FOOTER_LEN), footer, FOOTER_LEN) &&
                       std::memcmp(footer + U64_LEN + U32_LEN, FOOTER_MAGIC, FOOTER_MAGIC_LEN) == 0;
    if (lseek(fd, static_cast<off_t>(preamble_end), SEEK_SET) != preamble_end) read_error();
    const long long at = found ? be64(footer) : 0;
    const long long len = found ? be32(footer + U64_LEN) : 0;
    const bool own = found && len <= static_cast<long long>(SIG_TEXT_MAX) && at >= preamble_end &&
                     size - at == len + static_cast<long long>(FOOTER_LEN);
    if (!marked && !own) return PAYLOAD_TO_END;
    if (!found) {
        report_as(path, "signature missing: the archive was cut short or never signed");
        return SIGNATURE_BAD;
    }
    if (!own) {
        report_as(path, "damaged signature: its place does not match the file's size");
        return SIGNATURE_BAD;
    }
    start_sodium();
    static char text[SIG_TEXT_MAX];
    if (!read_at(fd, at, text, static_cast<size_t>(len))) read_error();
    if (lseek(fd, static_cast<off_t>(preamble_end), SEEK_SET) != preamble_end) read_error();
    if (const char *why = parse_signature(text, static_cast<size_t>(len), &opened.sig); why != nullptr) {
        report_as(path, "damaged signature: %s", why);
        return SIGNATURE_BAD;
    }
    opened.present = true;
    opened.data_end = at;
    return at;
}

int check_signature(int fd, const char *path) {
    bool found = false;
    const bool want_keys = trusted_keys[0] != '\0';
    if (!opened.present) {
        if (!want_keys) return 0;
        if (!scan_trusted_keys(nullptr, &found)) return -1;
        report_as(path, "not signed");
        return -1;
    }
    if (want_keys) {
        if (!scan_trusted_keys(opened.sig.key, &found)) return -1;
        if (!found) {
            char fp[FINGERPRINT_BUF];
            fingerprint(opened.sig.key, fp);
            report_as(path, "signed by %s, which is not a key in %s", fp, trusted_keys);
            return -1;
        }
    }
    uch hash[HASH_BYTES];
    if (!hash_signed_bytes(fd, path, hash)) return -1;
    if (!signature_verifies(opened.sig, hash)) {
        report_as(path, "signature does not match: the archive was changed after it was signed");
        return -1;
    }
    return 0;
}

void list_signature(int verdict) {
    if (!opened.present) return;
    char fp[FINGERPRINT_BUF];
    fingerprint(opened.sig.key, fp);
    std::printf(" Signed: %s (%s)%s\n", fp, KEY_TYPE_SHOWN,
                trusted_keys[0] == '\0' ? "" : verdict == 0 ? ", verified" : ", NOT verified");
}

void prepare_signing() {
    if (signing_key[0] == '\0') {
        if (has_feature_word(SIGNED_WORD)) fail("the feature word %s marks signed archives: sign with -K KEY", SIGNED_WORD);
        return;
    }
    start_sodium();
    load_signing_key(signer.key);
    if (!has_feature_word(SIGNED_WORD) && add_feature(SIGNED_WORD) != 0) std::exit(1);
}

void start_signing(int out) {
    int in[2], back[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(back, O_CLOEXEC) != 0)
        fail("cannot make a pipe for ssh-keygen: %s", std::strerror(errno));
    for (int *fd : {&in[0], &in[1], &back[0], &back[1]}) *fd = lifted(*fd);

    // Our writes to a signer that has ended fail with EPIPE (reported once it
    // has been waited for); ssh-keygen itself starts with the default action.
    std::signal(SIGPIPE, SIG_IGN);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, back[1], STDOUT_FILENO);
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    char *argv[] = {const_cast<char *>("ssh-keygen"), const_cast<char *>("-q"), const_cast<char *>("-Y"),
                    const_cast<char *>("sign"), const_cast<char *>("-f"), signing_key,
                    const_cast<char *>("-n"), const_cast<char *>(NAMESPACE), nullptr};
    const int err = posix_spawnp(&signer.pid, argv[0], &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(in[0]);
    close(back[1]);
    if (err != 0) fail("%s: cannot run ssh-keygen: %s", signing_key, std::strerror(err));
    signer.to = in[1];
    signer.from = back[0];
    signer.write_errno = 0;
    signer.written = 0;
    crypto_hash_sha512_init(&signer.hash);
    tap_fd = out;
    tap_hook = feed_signer;
}

void finish_signing(int out) {
    tap_hook = nullptr;
    tap_fd = -1;
    close(signer.to);  // the end of the data for ssh-keygen
    static char text[SIG_TEXT_MAX + 1];
    const size_t len = read_fully(signer.from, text, sizeof text);
    close(signer.from);
    int status;
    while (waitpid(signer.pid, &status, 0) < 0) {
        if (errno != EINTR) fail("%s: ssh-keygen: %s", signing_key, std::strerror(errno));
    }
    std::signal(SIGPIPE, SIG_DFL);
    const char *const invalid = "the output is not a valid archive";
    if (WIFSIGNALED(status))
        fail("%s: ssh-keygen was ended by signal %d; %s", signing_key, WTERMSIG(status), invalid);
    if (WEXITSTATUS(status) != 0)
        fail("%s: ssh-keygen could not sign (exit status %d); %s", signing_key, WEXITSTATUS(status), invalid);
    if (signer.write_errno != 0)
        fail("%s: ssh-keygen did not read the whole archive: %s; %s", signing_key, std::strerror(signer.write_errno),
             invalid);

    Signature s;
    const char *why = len > SIG_TEXT_MAX ? "longer than expected" : parse_signature(text, len, &s);
    uch hash[HASH_BYTES];
    crypto_hash_sha512_final(&signer.hash, hash);
    if (why == nullptr && std::memcmp(s.key, signer.key, KEY_BYTES) != 0) why = "made with another key";
    if (why == nullptr && !signature_verifies(s, hash)) why = "does not verify";
    if (why != nullptr) fail("%s: signature from ssh-keygen %s; %s", signing_key, why, invalid);

    uch footer[FOOTER_LEN];
    put_be32(footer, static_cast<uint32_t>(signer.written >> 32));
    put_be32(footer + U32_LEN, static_cast<uint32_t>(signer.written));
    put_be32(footer + U64_LEN, static_cast<uint32_t>(len));
    std::memcpy(footer + U64_LEN + U32_LEN, FOOTER_MAGIC, FOOTER_MAGIC_LEN);
    if (write_fully(out, text, len) != 0 || write_fully(out, footer, FOOTER_LEN) != 0) write_error();
}
