// Sections: 1 state, 2 the crash folder, 3 formatting without the heap, 4 modules and symbols,
// 5 the report text, 6 crash paths and exits, 7 handlers and installation, 8 context kept
// between crashes.
//
// Everything reachable from a signal handler is async-signal-safe in practice: open, write,
// fsync and close for files, our own number formatting, static buffers (the report flag lets
// only one thread in), relaxed atomics for the context that other threads write. `backtrace`
// and `dladdr` are the two exceptions: the first is primed at installation so that it never
// loads anything on the crash path, the second is skipped when the fault is inside the
// dynamic loader, whose lock it would take.
#include "feedback/crash_reporter.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

extern "C" [[noreturn]] void __cxa_pure_virtual();

namespace {

// ---- 1 State ------------------------------------------------------------------------------

constexpr int kRingSize = 128;
constexpr int kNoteSlots = 8;
constexpr std::size_t kNoteKeyBytes = 32;
constexpr std::size_t kNoteValueBytes = 192;
constexpr std::size_t kEscapedMessageBytes = 192;
constexpr int kEscapedFrames = 48;
constexpr int kMaxStackFrames = 96;
// SIGSTKSZ is no constant in current glibc and far too small for the report writer; pages that
// are never touched cost nothing.
constexpr std::size_t kAltStackBytes = 256 * 1024;
// A fault this close to the stack pointer is the stack running out.
constexpr std::uint64_t kStackOverflowReach = 64 * 1024;

constexpr std::uint32_t kFatalAppExit = 0x40000015;
constexpr std::uint32_t kMisalignment = 0x80000002;
constexpr std::uint32_t kAccessViolation = 0xC0000005;
constexpr std::uint32_t kInPageError = 0xC0000006;
constexpr std::uint32_t kIllegalInstruction = 0xC000001D;
constexpr std::uint32_t kArrayBounds = 0xC000008C;
constexpr std::uint32_t kFltDivideByZero = 0xC000008E;
constexpr std::uint32_t kFltInvalid = 0xC0000090;
constexpr std::uint32_t kIntDivideByZero = 0xC0000094;
constexpr std::uint32_t kIntOverflow = 0xC0000095;
constexpr std::uint32_t kPrivInstruction = 0xC0000096;
constexpr std::uint32_t kInstructionMisalignment = 0xC00000AA;
constexpr std::uint32_t kStackOverflow = 0xC00000FD;

constexpr const char* kVectoredCause =
    "eccezione SEH nel codice dell'app (gestore vettoriale, prima di GTK)";
constexpr const char* kUnhandledCause = "eccezione non gestita";
constexpr const char* kSeparator =
    "================================================================";

char g_dir[PATH_MAX];                                 // the crash folder; empty until computed
char g_exe[PATH_MAX];                                 // the executable's path, read at installation
pid_t g_main_tid = 0;                                 // the thread that installed the handlers
long g_utc_offset = 0;                                // seconds east of UTC at installation
// The core allowance at installation: the process lowers its own later so that the processes
// it starts begin with none, and takes this one back for its own crash.
rlimit g_core_allowance{RLIM_INFINITY, RLIM_INFINITY};
bool g_core_allowance_read = false;
std::uintptr_t g_image_start = 0, g_image_end = 0;    // the executable's loaded span
std::uintptr_t g_loader_start = 0, g_loader_end = 0;  // the dynamic loader's

std::atomic<int> g_report_flag{0};  // the reporting thread's id, 0 until a crash path starts
std::atomic<int> g_exit_mark{0};
std::atomic<int> g_exit_code{0};

// Reading an initial-exec thread-local never allocates, even on a thread's first access.
thread_local int g_guard_count __attribute__((tls_model("initial-exec"))) = 0;
thread_local void* g_alt_stack __attribute__((tls_model("initial-exec"))) = nullptr;

// Context written by other threads while the report may read it: relaxed atomics per field, so
// the report sees each field whole and never takes a lock.
struct RingEntry {
  std::atomic<std::uint32_t> message{0};
  std::atomic<std::uint64_t> wparam{0};
  std::atomic<std::uint64_t> lparam{0};
  std::atomic<std::uint32_t> tick{0};
};
RingEntry g_ring[kRingSize];
std::atomic<std::int32_t> g_ring_counter{0};

struct NoteSlot {
  std::atomic<char> key[kNoteKeyBytes];
  std::atomic<char> value[kNoteValueBytes];
};
NoteSlot g_notes[kNoteSlots];

struct EscapedException {
  std::atomic<char> message[kEscapedMessageBytes];
  std::atomic<std::uintptr_t> frames[kEscapedFrames];
  std::atomic<std::uint32_t> tick{0};
  std::atomic<std::int32_t> frame_count{0};  // 0: none recorded; published last
};
EscapedException g_escaped;

constexpr auto kRelaxed = std::memory_order_relaxed;

// Milliseconds of a monotonic clock, wrapping at 2^32 like a tick count.
std::uint32_t tick_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

pid_t current_tid() { return static_cast<pid_t>(gettid()); }

// The longest prefix of `text` of at most `limit` bytes that does not end inside a UTF-8
// sequence.
std::size_t utf8_cut(const char* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n]) ++n;
  if (text[n] == '\0') return n;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Stores `text` cut to `capacity - 1` bytes, then a terminating NUL.
void store_text(std::atomic<char>* slot, std::size_t capacity, const char* text) {
  std::size_t n = utf8_cut(text, capacity - 1);
  for (std::size_t i = 0; i < n; ++i) slot[i].store(text[i], kRelaxed);
  slot[n].store('\0', kRelaxed);
}

// ---- 2 The crash folder -------------------------------------------------------------------

// Appends `text` to the NUL-terminated `buffer`; false (buffer unchanged) when it would not fit.
bool append(char* buffer, std::size_t capacity, const char* text) {
  std::size_t used = std::strlen(buffer);
  std::size_t add = std::strlen(text);
  if (used + add >= capacity) return false;
  std::memcpy(buffer + used, text, add + 1);
  return true;
}

void strip_trailing_slashes(char* path) {
  std::size_t n = std::strlen(path);
  while (n > 1 && path[n - 1] == '/') path[--n] = '\0';
}

bool is_directory(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every missing folder of the absolute `path`, each private to the user.
void make_private_folders(const char* path) {
  char partial[PATH_MAX];
  std::size_t n = std::strlen(path);
  if (n >= sizeof partial) return;
  std::memcpy(partial, path, n + 1);
  for (std::size_t i = 1; i <= n; ++i) {
    if (partial[i] != '/' && partial[i] != '\0') continue;
    char saved = partial[i];
    partial[i] = '\0';
    mkdir(partial, 0700);  // an existing folder is fine; failures show in is_directory
    partial[i] = saved;
  }
}

// An absolute variable's value without its trailing slashes, copied into `out`.
bool absolute_variable(const char* name, char* out, std::size_t capacity) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/' || std::strlen(value) >= capacity) return false;
  std::strcpy(out, value);
  strip_trailing_slashes(out);
  return true;
}

bool data_crash_folder(char* out, std::size_t capacity) {
  out[0] = '\0';
  if (absolute_variable("XDG_DATA_HOME", out, capacity)) {
    if (std::strcmp(out, "/") == 0) out[0] = '\0';
  } else if (absolute_variable("HOME", out, capacity)) {
    if (std::strcmp(out, "/") == 0) out[0] = '\0';
    if (!append(out, capacity, "/.local/share")) return false;
  } else {
    return false;
  }
  if (!append(out, capacity, "/Wrenfolio/crash")) return false;
  make_private_folders(out);
  return is_directory(out);
}

// The shared temporary folder is open to every user: a fixed name there could be planted as a
// link or a file by someone else. Use a folder named for our uid, and only once it is certain
// to be our own directory that nobody else can enter.
bool private_temp_folder(char* out, std::size_t capacity) {
  if (!absolute_variable("TMPDIR", out, capacity)) std::strcpy(out, "/tmp");
  if (std::strcmp(out, "/") == 0) out[0] = '\0';
  char name[64] = "/wrenfolio-crash-";
  char digits[24];
  std::size_t n = 0;
  unsigned long uid = getuid();
  do {
    digits[n++] = static_cast<char>('0' + uid % 10);
    uid /= 10;
  } while (uid);
  std::size_t at = std::strlen(name);
  while (n) name[at++] = digits[--n];
  name[at] = '\0';
  if (!append(out, capacity, name)) return false;
  mkdir(out, 0700);
  struct stat st {};
  return lstat(out, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 077) == 0;
}

// The crash folders in order of preference: the variable's, the data folder's, the private
// temporary one, the working directory. False when the level has none.
constexpr int kCrashFolderLevels = 4;
bool crash_folder_at(int level, char* out, std::size_t capacity) {
  out[0] = '\0';
  switch (level) {
    case 0: {
      const char* variable = std::getenv("WREN_CRASH_DIR");
      if (!variable || !variable[0] || std::strlen(variable) >= capacity || !is_directory(variable))
        return false;
      std::strcpy(out, variable);
      strip_trailing_slashes(out);
      return true;
    }
    case 1: return data_crash_folder(out, capacity);
    case 2: return private_temp_folder(out, capacity);
    default: return append(out, capacity, ".");
  }
}

void crash_dir_compute() {
  if (g_dir[0]) return;
  char chosen[PATH_MAX] = "";
  for (int level = 0; level < kCrashFolderLevels; ++level)
    if (crash_folder_at(level, chosen, sizeof chosen)) break;
  std::memcpy(g_dir, chosen, sizeof g_dir);
}

std::once_flag g_dir_once;

// ---- 3 Formatting without the heap ---------------------------------------------------------

// One formatted piece of the report, cut at 1023 bytes.
class Line {
 public:
  Line& text(const char* s) {
    if (!s) return *this;
    while (*s) put(*s++);
    return *this;
  }
  Line& text(const std::atomic<char>* s, std::size_t capacity) {
    for (std::size_t i = 0; i < capacity; ++i) {
      char c = s[i].load(kRelaxed);
      if (!c) break;
      put(c);
    }
    return *this;
  }
  Line& ch(char c) {
    put(c);
    return *this;
  }
  // Decimal; `width` pads with `fill` on the left, or with blanks on the right when negative.
  Line& dec(std::int64_t value, int width = 0, char fill = ' ') {
    char digits[24];
    int n = 0;
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude);
    if (value < 0) digits[n++] = '-';
    for (int pad = width - n; pad > 0; --pad) put(fill);
    for (int i = n; i > 0; --i) put(digits[i - 1]);
    for (int pad = -width - n; pad > 0; --pad) put(' ');
    return *this;
  }
  // Hexadecimal without prefix, zero-padded to `width` digits.
  Line& hex(std::uint64_t value, int width = 0, bool upper = true) {
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[16];
    int n = 0;
    do {
      digits[n++] = alphabet[value & 0xF];
      value >>= 4;
    } while (value);
    for (int pad = width - n; pad > 0; --pad) put('0');
    for (int i = n; i > 0; --i) put(digits[i - 1]);
    return *this;
  }
  const char* data() const { return buffer_; }
  std::size_t size() const { return size_; }

 private:
  void put(char c) {
    if (size_ < sizeof buffer_ - 1) buffer_[size_++] = c;
  }
  char buffer_[1024];
  std::size_t size_ = 0;
};

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The two report files; every line goes to each one that is open.
struct ReportFiles {
  int log = -1;
  int pending = -1;
  void put(const Line& line) const {
    if (log >= 0) write_all(log, line.data(), line.size());
    if (pending >= 0) write_all(pending, line.data(), line.size());
  }
  void put(const char* text) const {
    Line line;
    line.text(text);
    put(line);
  }
};

// The report file `name` in `dir`, when it is a regular file (or can be made one); -1 otherwise.
// Never through a link, never waiting on a FIFO: a FIFO planted there would hold the crashed
// process for good.
int open_report_file_in(const char* dir, const char* name, bool truncate) {
  static char path[PATH_MAX + 64];
  path[0] = '\0';
  append(path, sizeof path, dir);
  if (std::strcmp(path, "/") != 0) append(path, sizeof path, "/");
  append(path, sizeof path, name);
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd;
  do {
    fd = open(path, flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  // Cut only once it is known to be a regular file: O_TRUNC on a device could do harm.
  if (truncate && ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The report file in the crash folder or, when that cannot be written, in the next folder of
// the chain the crash folder was chosen from.
int open_report_file(const char* name, bool truncate) {
  const char* chosen = g_dir[0] ? g_dir : ".";
  int fd = open_report_file_in(chosen, name, truncate);
  static char fallback[PATH_MAX];
  bool after_chosen = false;
  for (int level = 0; fd < 0 && level < kCrashFolderLevels; ++level) {
    if (!crash_folder_at(level, fallback, sizeof fallback)) continue;
    if (std::strcmp(fallback, chosen) == 0) {
      after_chosen = true;
      continue;
    }
    if (after_chosen) fd = open_report_file_in(fallback, name, truncate);
  }
  return fd;
}

void close_report_file(int fd) {
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// ---- 4 Modules and symbols -----------------------------------------------------------------

// One line of /proc/self/maps.
struct Mapping {
  std::uintptr_t start = 0, end = 0, offset = 0;
  bool readable = false;
  char name[256] = "";  // the file name after the last "/", or a bracketed name; empty if none
};

std::uintptr_t parse_hex(const char*& p) {
  std::uintptr_t value = 0;
  for (;; ++p) {
    char c = *p;
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return value;
    value = value * 16 + static_cast<std::uintptr_t>(digit);
  }
}

void skip_field(const char*& p) {
  while (*p && *p != ' ') ++p;
  while (*p == ' ') ++p;
}

bool parse_mapping(const char* line, Mapping* out) {
  const char* p = line;
  out->start = parse_hex(p);
  if (*p++ != '-') return false;
  out->end = parse_hex(p);
  if (*p++ != ' ') return false;
  out->readable = p[0] == 'r';
  skip_field(p);  // permissions
  out->offset = parse_hex(p);
  while (*p == ' ') ++p;
  skip_field(p);  // device
  skip_field(p);  // inode
  const char* name = p;
  for (const char* q = p; *q; ++q)
    if (*q == '/') name = q + 1;
  std::size_t n = 0;
  while (name[n] && n < sizeof out->name - 1) {
    out->name[n] = name[n];
    ++n;
  }
  out->name[n] = '\0';
  return true;
}

// The mapping that holds `address`; false when none does.
bool find_mapping(std::uintptr_t address, Mapping* out) {
  static char chunk[4096];
  static char line[4096 + 512];
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool found = false;
  std::size_t used = 0;
  bool overlong = false;  // the rest of a line that did not fit is skipped
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !found; ++i) {
      char c = chunk[i];
      if (c != '\n') {
        if (used < sizeof line - 1)
          line[used++] = c;
        else
          overlong = true;
        continue;
      }
      line[used] = '\0';
      Mapping m;
      if (!overlong && parse_mapping(line, &m) && address >= m.start && address < m.end) {
        *out = m;
        found = true;
      }
      used = 0;
      overlong = false;
    }
    if (found) break;
  }
  close(fd);
  return found;
}

// A module is a mapping with a name; anonymous memory holds no module.
bool find_module(std::uintptr_t address, Mapping* out) {
  return find_mapping(address, out) && out->name[0] != '\0';
}

// The module's base: where its file would start in memory.
std::uintptr_t module_base(const Mapping& m) { return m.start - m.offset; }

// The loaded span of one object from its program headers.
void load_span(const dl_phdr_info* info, std::uintptr_t* start, std::uintptr_t* end) {
  std::uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    std::uintptr_t first = info->dlpi_addr + ph.p_vaddr;
    if (first < lo) lo = first;
    if (first + ph.p_memsz > hi) hi = first + ph.p_memsz;
  }
  if (hi > lo) {
    *start = lo;
    *end = hi;
  }
}

struct ImageSearch {
  int index = 0;
  const char* interpreter = nullptr;  // the executable's PT_INTERP path
};

int visit_object(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<ImageSearch*>(data);
  if (search->index++ == 0) {
    load_span(info, &g_image_start, &g_image_end);
    for (int i = 0; i < info->dlpi_phnum; ++i)
      if (info->dlpi_phdr[i].p_type == PT_INTERP)
        search->interpreter =
            reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    return 0;
  }
  if (search->interpreter && info->dlpi_name &&
      std::strcmp(info->dlpi_name, search->interpreter) == 0) {
    load_span(info, &g_loader_start, &g_loader_end);
    return 1;
  }
  return 0;
}

bool in_image(std::uintptr_t address) { return address >= g_image_start && address < g_image_end; }

bool in_loader(std::uintptr_t address) {
  return address >= g_loader_start && address < g_loader_end;
}

// ---- 5 The report text ---------------------------------------------------------------------

struct Registers {
  std::uint64_t rip = 0, rsp = 0, rbp = 0, rax = 0, rcx = 0, rdx = 0, r8 = 0, r9 = 0;
};

// What a report says about one failure.
struct Fault {
  bool has_record = false;
  std::uint32_t code = 0;
  std::uint64_t address = 0;
  std::uint32_t parameter_count = 0;
  std::uint64_t parameters[2] = {0, 0};
  bool has_context = false;
  Registers registers;
  int signal = 0;  // the signal that brought us here, 0 for none
  int signal_code = 0;
};

Registers registers_of(const ucontext_t& uc) {
  const greg_t* g = uc.uc_mcontext.gregs;
  Registers r;
  r.rip = static_cast<std::uint64_t>(g[REG_RIP]);
  r.rsp = static_cast<std::uint64_t>(g[REG_RSP]);
  r.rbp = static_cast<std::uint64_t>(g[REG_RBP]);
  r.rax = static_cast<std::uint64_t>(g[REG_RAX]);
  r.rcx = static_cast<std::uint64_t>(g[REG_RCX]);
  r.rdx = static_cast<std::uint64_t>(g[REG_RDX]);
  r.r8 = static_cast<std::uint64_t>(g[REG_R8]);
  r.r9 = static_cast<std::uint64_t>(g[REG_R9]);
  return r;
}

const char* exception_name(std::uint32_t code) {
  switch (code) {
    case kFatalAppExit: return "FATAL_APP_EXIT";
    case kMisalignment: return "DATATYPE_MISALIGNMENT";
    case 0x80000003: return "BREAKPOINT";
    case kAccessViolation: return "ACCESS_VIOLATION";
    case kInPageError: return "IN_PAGE_ERROR";
    case kIllegalInstruction: return "ILLEGAL_INSTRUCTION";
    case 0xC0000025: return "NONCONTINUABLE";
    case kArrayBounds: return "ARRAY_BOUNDS_EXCEEDED";
    case kFltDivideByZero: return "FLT_DIVIDE_BY_ZERO";
    case kFltInvalid: return "FLT_INVALID_OPERATION";
    case kIntDivideByZero: return "INT_DIVIDE_BY_ZERO";
    case kIntOverflow: return "INT_OVERFLOW";
    case kPrivInstruction: return "PRIV_INSTRUCTION";
    case kInstructionMisalignment: return "STATUS_INSTRUCTION_MISALIGNMENT";
    case kStackOverflow: return "STACK_OVERFLOW";
    case 0xC0000374: return "STATUS_HEAP_CORRUPTION";
    case 0xC0000409: return "STATUS_STACK_BUFFER_OVERRUN";
    case 0xE06D7363: return "C++ exception (throw)";
    default: return "sconosciuta";
  }
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "?";
  }
}

const char* window_message_name(std::uint32_t message) {
  switch (message) {
    case 0x0001: return "WM_CREATE";
    case 0x0005: return "WM_SIZE";
    case 0x000F: return "WM_PAINT";
    case 0x0010: return "WM_CLOSE";
    case 0x0020: return "WM_SETCURSOR";
    case 0x0100: return "WM_KEYDOWN";
    case 0x0101: return "WM_KEYUP";
    case 0x0102: return "WM_CHAR";
    case 0x0104: return "WM_SYSKEYDOWN";
    case 0x0105: return "WM_SYSKEYUP";
    case 0x0111: return "WM_COMMAND";
    case 0x0113: return "WM_TIMER";
    case 0x0200: return "WM_MOUSEMOVE";
    case 0x0201: return "WM_LBUTTONDOWN";
    case 0x0202: return "WM_LBUTTONUP";
    case 0x0203: return "WM_LBUTTONDBLCLK";
    case 0x0204: return "WM_RBUTTONDOWN";
    case 0x0205: return "WM_RBUTTONUP";
    case 0x0207: return "WM_MBUTTONDOWN";
    case 0x0208: return "WM_MBUTTONUP";
    case 0x020A: return "WM_MOUSEWHEEL";
    case 0x0215: return "WM_CAPTURECHANGED";
    case 0x0233: return "WM_DROPFILES";
    default: return "WM_";
  }
}

// The local date and time as "YYYY-MM-DD hh:mm:ss", from the clock and the offset cached at
// installation (the time zone functions may allocate).
void put_local_time(Line& line) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) + g_utc_offset;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  line.dec(year, 4, '0').ch('-').dec(month, 2, '0').ch('-').dec(day, 2, '0').ch(' ');
  line.dec(rest / 3600, 2, '0').ch(':').dec(rest / 60 % 60, 2, '0').ch(':').dec(rest % 60, 2, '0');
}

void write_ring(const ReportFiles& files) {
  files.put("ultimi messaggi (dal piu' vecchio):\n");
  std::uint32_t counter = static_cast<std::uint32_t>(g_ring_counter.load(kRelaxed));
  std::uint32_t now = tick_ms();
  for (std::uint32_t k = 0; k < kRingSize; ++k) {
    const RingEntry& e = g_ring[(counter + k) % kRingSize];
    std::uint32_t message = e.message.load(kRelaxed);
    if (message == 0) continue;
    std::uint64_t wparam = e.wparam.load(kRelaxed);
    std::uint64_t lparam = e.lparam.load(kRelaxed);
    std::uint32_t age = now - e.tick.load(kRelaxed);
    Line line;
    line.text("  -").dec(age, 5).text("ms  ").text(window_message_name(message));
    line.text(" (0x").hex(message, 4).text(")  ");
    if (message >= 0x0200 && message <= 0x020E) {
      line.text("x=").dec(static_cast<std::int16_t>(lparam & 0xFFFF));
      line.text(" y=").dec(static_cast<std::int16_t>((lparam >> 16) & 0xFFFF));
      line.text("  wp=0x").hex(wparam).ch('\n');
    } else {
      line.text("wp=0x").hex(wparam).text(" lp=0x").hex(lparam).ch('\n');
    }
    files.put(line);
  }
}

// One frame of the stack: module+offset and address, then the exported symbol when known.
void write_frame(const ReportFiles& files, int n, std::uintptr_t pc, bool symbols) {
  Line line;
  line.text("  #").dec(n, -2).ch(' ');
  Mapping m;
  if (!find_module(pc, &m)) {
    line.text("?+0x0  (pc=0x").hex(pc).text(", nessun modulo)\n");
    files.put(line);
    return;
  }
  line.text(m.name).text("+0x").hex(pc - module_base(m), 0, false);
  line.text("  [0x").hex(pc).ch(']');
  Dl_info info{};
  if (symbols && dladdr(reinterpret_cast<void*>(pc), &info) && info.dli_sname && info.dli_saddr)
    line.text("  ")
        .text(info.dli_sname)
        .text(" +0x")
        .hex(pc - reinterpret_cast<std::uintptr_t>(info.dli_saddr), 0, false);
  line.ch('\n');
  files.put(line);
}

// The stack from the faulting frame on. The unwinder's own frames come first in what backtrace
// gives, and how many there are depends on the build: the faulting frame is found by its PC.
// Registers captured inside the reporter have no such frame, and the stack starts at frame 0.
void write_crash_stack(const ReportFiles& files, const Registers& r) {
  static void* frames[kMaxStackFrames + 32];
  std::uintptr_t rip = r.rip;
  bool symbols = !in_loader(rip);  // dladdr would take the loader's lock
  Mapping at_pc;
  if (!find_module(rip, &at_pc)) {
    // A jump or call to nowhere: nothing unwinds from there, but the return address the call
    // pushed is still at the top of the stack.
    files.put("stack (pila dal PC):\n");
    write_frame(files, 0, rip, symbols);
    Mapping stack;
    if (find_mapping(r.rsp, &stack) && stack.readable && r.rsp + 8 <= stack.end)
      write_frame(files, 1, *reinterpret_cast<const std::uintptr_t*>(r.rsp), symbols);
    return;
  }
  files.put("stack:\n");
  int count = backtrace(frames, kMaxStackFrames + 32);
  int first = 0;
  for (int i = 0; i < count; ++i) {
    if (reinterpret_cast<std::uintptr_t>(frames[i]) == rip) {
      first = i;
      break;
    }
  }
  for (int n = 0; n < kMaxStackFrames && first + n < count; ++n) {
    std::uintptr_t pc = reinterpret_cast<std::uintptr_t>(frames[first + n]);
    if (pc == 0) break;
    write_frame(files, n, pc, symbols);
  }
}

void write_escaped_exception(const ReportFiles& files) {
  std::int32_t count = g_escaped.frame_count.load(std::memory_order_acquire);
  if (count <= 0) return;
  if (count > kEscapedFrames) count = kEscapedFrames;
  Line head;
  head.text("ultima eccezione C++ uscita verso GTK (")
      .dec(static_cast<std::uint32_t>(tick_ms() - g_escaped.tick.load(kRelaxed)))
      .text("ms fa): ")
      .text(g_escaped.message, kEscapedMessageBytes)
      .ch('\n');
  files.put(head);
  for (std::int32_t i = 0; i < count; ++i) {
    std::uintptr_t pc = g_escaped.frames[i].load(kRelaxed);
    Line line;
    line.text("  #").dec(i, 2, '0').ch(' ');
    Mapping m;
    if (find_module(pc, &m))
      line.text(m.name).text("+0x").hex(pc - module_base(m));
    else
      line.text("?+0x").hex(pc);
    line.ch('\n');
    files.put(line);
  }
}

void write_crash_report(const Fault& fault, const char* cause) {
  if (!g_dir[0]) crash_dir_compute();
  ReportFiles files;
  files.log = open_report_file("wrenfolio-crash.txt", false);
  if (files.log >= 0) {
    Line opening;
    opening.ch('\n').text(kSeparator).ch('\n');
    write_all(files.log, opening.data(), opening.size());
  }
  files.pending = open_report_file("wrenfolio-pending-crash.txt", true);

  pid_t tid = current_tid();
  Line header;
  header.text(kCrashProductLabel).text(" - CRASH  ");
  put_local_time(header);
  header.text("  pid=").dec(getpid()).text(" tid=").dec(tid).ch('\n');
  files.put(header);

  Line causa;
  causa.text("causa: ").text(cause ? cause : "?").ch('\n');
  files.put(causa);
  Line exe;
  exe.text("exe: ").text(g_exe).ch('\n');
  files.put(exe);
  Line thread;
  thread.text("thread del crash: ").dec(tid).text(" (principale: ");
  thread.text(g_main_tid == 0 ? "non so" : g_main_tid == tid ? "si'" : "no").text(")\n");
  files.put(thread);

  if (fault.has_record) {
    Line line;
    line.text("eccezione: 0x").hex(fault.code, 8).text(" (").text(exception_name(fault.code));
    line.text(")  a 0x").hex(fault.address).ch('\n');
    files.put(line);
    if (fault.code == kAccessViolation && fault.parameter_count >= 2) {
      std::uint64_t kind = fault.parameters[0];
      Line access;
      access.text("  ").text(kind == 0 ? "LETTURA" : kind == 1 ? "SCRITTURA" : "ESECUZIONE (NX)");
      access.text(" all'indirizzo 0x").hex(fault.parameters[1]).ch('\n');
      files.put(access);
    }
  }
  if (fault.signal) {
    Line line;
    line.text("segnale: ").text(signal_name(fault.signal)).text(" (si_code ");
    line.dec(fault.signal_code).text(")\n");
    files.put(line);
  }

  for (const NoteSlot& slot : g_notes) {
    if (slot.key[0].load(kRelaxed) == '\0') continue;
    Line line;
    line.text(slot.key, kNoteKeyBytes).text(": ").text(slot.value, kNoteValueBytes).ch('\n');
    files.put(line);
  }

  write_ring(files);

  if (fault.has_context) {
    const Registers& r = fault.registers;
    files.put("registri:\n");
    Line l1, l2, l3;
    l1.text("  Rip=0x").hex(r.rip, 16).text("  Rsp=0x").hex(r.rsp, 16);
    l1.text("  Rbp=0x").hex(r.rbp, 16).ch('\n');
    l2.text("  Rax=0x").hex(r.rax, 16).text("  Rcx=0x").hex(r.rcx, 16);
    l2.text("  Rdx=0x").hex(r.rdx, 16).ch('\n');
    l3.text("  R8 =0x").hex(r.r8, 16).text("  R9 =0x").hex(r.r9, 16).ch('\n');
    files.put(l1);
    files.put(l2);
    files.put(l3);
    write_crash_stack(files, r);
  } else {
    files.put("stack: (nessun contesto)\n");
  }

  write_escaped_exception(files);

  files.put("dump: nessun minidump su Linux (core dump del sistema, se abilitato)\n");
  Line closing;
  closing.text(kSeparator).ch('\n');
  files.put(closing);
  close_report_file(files.log);
  close_report_file(files.pending);
}

// ---- 6 Crash paths and exits ---------------------------------------------------------------

// Ends the process by `sig` with its default action (a core dump where enabled). Raised
// explicitly: returning from the handler would not fault again after a signal sent by kill.
[[noreturn]] void die_by_signal(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  if (g_core_allowance_read) setrlimit(RLIMIT_CORE, &g_core_allowance);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// Only the first crash path writes a report. A fault inside the reporter, on the thread that
// writes it, ends the process at once; a crash on another thread waits for the writer to end
// the process, or it would cut the report short.
void claim_report() {
  int expected = 0;
  const int tid = static_cast<int>(current_tid());
  if (g_report_flag.compare_exchange_strong(expected, tid)) return;
  if (expected == tid) _exit(125);
  for (;;) pause();
}

int signal_for_code(std::uint32_t code) {
  switch (code) {
    case kAccessViolation:
    case kStackOverflow:
    case kArrayBounds: return SIGSEGV;
    case kMisalignment:
    case kInPageError:
    case kInstructionMisalignment: return SIGBUS;
    case kIllegalInstruction:
    case kPrivInstruction: return SIGILL;
    case kIntDivideByZero:
    case kIntOverflow:
    case kFltDivideByZero:
    case kFltInvalid: return SIGFPE;
    default: return SIGABRT;
  }
}

// Codes that are the app's own fault when they happen in its own code.
bool is_vectored_code(std::uint32_t code) {
  switch (code) {
    case kMisalignment:
    case kAccessViolation:
    case kInPageError:
    case kIllegalInstruction:
    case kArrayBounds:
    case kIntDivideByZero:
    case kIntOverflow:
    case kPrivInstruction:
    case kInstructionMisalignment: return true;
    default: return false;
  }
}

const char* fault_cause(const Fault& fault) {
  bool own = fault.has_record && is_vectored_code(fault.code) && in_image(fault.address) &&
             !(fault.code == kAccessViolation && g_guard_count > 0);
  return own ? kVectoredCause : kUnhandledCause;
}

// Registers captured here, inside the reporter; the report's stack starts at this frame.
__attribute__((noinline)) void capture_registers(Fault* fault) {
  ucontext_t uc;
  if (getcontext(&uc) != 0) return;
  fault->has_context = true;
  fault->registers = registers_of(uc);
}

// A failure of the runtime rather than a fault: reported as FATAL_APP_EXIT at address 0, also
// after crash_set_exit_code, and always ending with SIGABRT.
[[noreturn]] void crash_capture_and_exit(const char* cause, int sig = 0, int signal_code = 0) {
  claim_report();
  Fault fault;
  fault.has_record = true;
  fault.code = kFatalAppExit;
  fault.signal = sig;
  fault.signal_code = signal_code;
  capture_registers(&fault);
  write_crash_report(fault, cause);
  die_by_signal(SIGABRT);
}

Fault fault_from_signal(int sig, const siginfo_t* info, const ucontext_t* uc) {
  Fault f;
  f.signal = sig;
  f.signal_code = info ? info->si_code : 0;
  if (uc) {
    f.has_context = true;
    f.registers = registers_of(*uc);
  }
  f.has_record = true;
  f.address = f.registers.rip;
  // A signal sent by a process (si_code 0 or below) carries no fault address.
  bool from_kernel = info && info->si_code > 0;
  std::uint64_t fault_address = from_kernel ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
  switch (sig) {
    case SIGSEGV: {
      f.code = kAccessViolation;
      std::uint64_t error = uc ? static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_ERR]) : 0;
      f.parameter_count = 2;
      f.parameters[0] = (error & 2) ? 1 : (error & 16) ? 8 : 0;  // page-fault write, fetch bits
      f.parameters[1] = fault_address;
      std::uint64_t sp = f.registers.rsp;
      std::uint64_t distance = fault_address > sp ? fault_address - sp : sp - fault_address;
      if (from_kernel && uc && distance < kStackOverflowReach) f.code = kStackOverflow;
      break;
    }
    case SIGBUS: f.code = f.signal_code == BUS_ADRALN ? kMisalignment : kInPageError; break;
    case SIGILL:
      f.code = f.signal_code == ILL_PRVOPC ? kPrivInstruction : kIllegalInstruction;
      break;
    case SIGFPE:
      f.code = f.signal_code == FPE_INTDIV   ? kIntDivideByZero
               : f.signal_code == FPE_INTOVF ? kIntOverflow
               : f.signal_code == FPE_FLTDIV ? kFltDivideByZero
                                             : kFltInvalid;
      break;
    default: break;
  }
  return f;
}

// ---- 7 Handlers and installation -----------------------------------------------------------

void on_fault_signal(int sig, siginfo_t* info, void* context) {
  claim_report();
  if (g_exit_mark.load()) _exit(g_exit_code.load());
  Fault fault = fault_from_signal(sig, info, static_cast<const ucontext_t*>(context));
  write_crash_report(fault, fault_cause(fault));
  die_by_signal(sig);
}

void on_sigabrt(int sig, siginfo_t* info, void*) {
  crash_capture_and_exit("SIGABRT", sig, info ? info->si_code : 0);
}

[[noreturn]] void on_terminate() {
  crash_capture_and_exit("std::terminate (eccezione C++ non catturata)");
}

void on_new_failure() { crash_capture_and_exit("operator new: memoria esaurita"); }

// Owns a thread's alternate stack and takes it away when the thread ends. The stack is
// switched off before it is unmapped, and unmapped only while it is still the one in use:
// a sanitizer runtime frees whatever alternate stack is current when its thread ends.
struct AltStackOwner {
  void* mapping = nullptr;
  ~AltStackOwner() {
    if (!mapping) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    stack_t old{};
    void* usable = static_cast<char*>(mapping) + getpagesize();
    if (sigaltstack(&off, &old) == 0 && old.ss_sp == usable)
      munmap(mapping, kAltStackBytes + static_cast<std::size_t>(getpagesize()));
    g_alt_stack = nullptr;
  }
};

// Maps an alternate stack with a guard page below it; the main thread's stays until exit.
void init_alt_stack(bool owned_by_thread) {
  if (g_alt_stack) return;
  std::size_t page = static_cast<std::size_t>(getpagesize());
  void* mapping = mmap(nullptr, kAltStackBytes + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  mprotect(mapping, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = kAltStackBytes;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(mapping, kAltStackBytes + page);
    return;
  }
  g_alt_stack = mapping;
  if (owned_by_thread) {
    static thread_local AltStackOwner owner;
    owner.mapping = mapping;
  }
}

void install_signal(int sig, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  // SA_NODEFER: a fault inside the reporter comes back at once and ends the process.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

}  // namespace

extern "C" void __cxa_pure_virtual() { crash_capture_and_exit("chiamata virtuale pura"); }

void install_crash_handlers() {
  std::call_once(g_dir_once, crash_dir_compute);
  g_main_tid = current_tid();
  g_core_allowance_read = getrlimit(RLIMIT_CORE, &g_core_allowance) == 0;
  init_alt_stack(false);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) install_signal(sig, on_fault_signal);
  install_signal(SIGABRT, on_sigabrt);
  ImageSearch search;
  dl_iterate_phdr(visit_object, &search);
  std::set_terminate(on_terminate);
  std::set_new_handler(on_new_failure);
  // The first backtrace loads the unwinder; a crash must not be the first.
  void* frames[4];
  backtrace(frames, 4);
  ssize_t n = readlink("/proc/self/exe", g_exe, sizeof g_exe - 1);
  g_exe[n > 0 ? n : 0] = '\0';
  time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local)) g_utc_offset = local.tm_gmtoff;
}

void crash_thread_init() { init_alt_stack(g_main_tid == 0 || current_tid() != g_main_tid); }

void crash_set_exit_code(int code) {
  g_exit_code.store(code);
  g_exit_mark.store(1);
}

const char* crash_dir() {
  std::call_once(g_dir_once, crash_dir_compute);
  return g_dir;
}

void crash_fatal(const char* cause) { crash_capture_and_exit(cause ? cause : kUnhandledCause); }

void crash_on_seh(const CrashRecord* record, const char* cause) {
  claim_report();
  if (g_exit_mark.load()) _exit(g_exit_code.load());
  Fault fault;
  if (record) {
    fault.has_record = true;
    fault.code = record->code;
    fault.address = record->address;
    fault.parameter_count = record->parameter_count < 2 ? record->parameter_count : 2;
    fault.parameters[0] = record->parameters[0];
    fault.parameters[1] = record->parameters[1];
    capture_registers(&fault);
  }
  write_crash_report(fault, cause ? cause : "eccezione SEH");
  die_by_signal(record ? signal_for_code(record->code) : SIGABRT);
}

void seh_guard_enter() { ++g_guard_count; }

int seh_guard_leave() {
  if (g_guard_count > 0) --g_guard_count;
  return g_guard_count;
}

// ---- 8 Context kept between crashes --------------------------------------------------------

void record_window_message(std::uint32_t message, std::uint64_t wparam, std::uint64_t lparam) {
  std::uint32_t old = static_cast<std::uint32_t>(g_ring_counter.fetch_add(1, kRelaxed));
  RingEntry& e = g_ring[old % kRingSize];
  e.message.store(message, kRelaxed);
  e.wparam.store(wparam, kRelaxed);
  e.lparam.store(lparam, kRelaxed);
  e.tick.store(tick_ms(), kRelaxed);
}

void note_escaped_exception(const char* message) {
  void* frames[kEscapedFrames + 1];
  int count = backtrace(frames, kEscapedFrames + 1) - 1;  // without this function's own frame
  if (count < 0) count = 0;
  store_text(g_escaped.message, kEscapedMessageBytes, message ? message : "?");
  for (int i = 0; i < count; ++i)
    g_escaped.frames[i].store(reinterpret_cast<std::uintptr_t>(frames[i + 1]), kRelaxed);
  g_escaped.tick.store(tick_ms(), kRelaxed);
  g_escaped.frame_count.exchange(count, std::memory_order_release);
}

namespace {

bool key_matches(const NoteSlot& slot, const char* key) {
  std::size_t n = utf8_cut(key, kNoteKeyBytes - 1);
  for (std::size_t i = 0; i <= n; ++i) {
    char stored = slot.key[i].load(kRelaxed);
    char given = i < n ? key[i] : '\0';
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(stored) != lower(given)) return false;
    if (!stored) return true;
  }
  return true;
}

}  // namespace

void set_crash_note(const char* key, const char* value) {
  if (!key) return;
  for (NoteSlot& slot : g_notes) {
    if (slot.key[0].load(kRelaxed) != '\0' && !key_matches(slot, key)) continue;
    // The value first: a slot counts as taken once its key is there.
    store_text(slot.value, kNoteValueBytes, value ? value : "");
    store_text(slot.key, kNoteKeyBytes, key);
    return;
  }
}
