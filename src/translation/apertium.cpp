// Apertium as a local translator. Apertium is GPL, so it is never linked: each language pair
// runs as a pipeline of its own programs (the stages of the pair's mode file), started once
// and kept open. Sentences go in one at a time, each ended by "\n\0"; with null-flush every
// stage passes the "\0" on once it has finished the sentence, so one answer costs a few
// milliseconds instead of a process start.
#include <poll.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "common/context.h"
#include "common/format.h"
#include "common/syserror.h"
#include "common/text.h"
#include "platform/process.h"
#include "translation/internal.h"
#include "translation/translation.h"

namespace vx::translation {
namespace {

using Clock = std::chrono::steady_clock;

// ISO 639-3 names of the languages Apertium pairs use, with their ISO 639-1 codes.
struct LanguageCode {
  std::string_view iso3, iso1;
};
constexpr LanguageCode kLanguageCodes[] = {
    {"afr", "af"}, {"ara", "ar"}, {"arg", "an"}, {"bel", "be"}, {"bre", "br"}, {"bul", "bg"}, {"cat", "ca"},
    {"ces", "cs"}, {"cym", "cy"}, {"dan", "da"}, {"deu", "de"}, {"eng", "en"}, {"epo", "eo"}, {"eus", "eu"},
    {"fin", "fi"}, {"fra", "fr"}, {"glg", "gl"}, {"hin", "hi"}, {"ind", "id"}, {"isl", "is"}, {"ita", "it"},
    {"kaz", "kk"}, {"mkd", "mk"}, {"mlt", "mt"}, {"msa", "ms"}, {"nld", "nl"}, {"nno", "nn"}, {"nob", "nb"},
    {"oci", "oc"}, {"pol", "pl"}, {"por", "pt"}, {"ron", "ro"}, {"rus", "ru"}, {"slv", "sl"}, {"sme", "se"},
    {"spa", "es"}, {"swe", "sv"}, {"tat", "tt"}, {"ukr", "uk"}, {"urd", "ur"},
};

bool isLowerAlpha(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Whether the character just before / at byte i is a letter or digit (of any script).
bool wordBefore(std::string_view s, size_t i) {
  if (i == 0) return false;
  int32_t at = static_cast<int32_t>(i);
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, at, c);
  return c >= 0 && u_isalnum(c);
}
bool wordAt(std::string_view s, size_t i) {
  int32_t at = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  return c >= 0 && u_isalnum(c);
}

std::string pairNames(const std::vector<ApertiumPair>& pairs) {
  std::string out;
  for (const auto& p : pairs) {
    if (!out.empty()) out += ", ";
    out += p.Name();
  }
  return out;
}

Error unsupportedPair(std::string_view source, std::string_view target, const std::vector<ApertiumPair>& pairs) {
  if (pairs.empty()) {
    return Error(fmt::format("apertium cannot translate {} into {}: {}", source, target, kApertiumNotInstalled));
  }
  return Error(fmt::format("apertium cannot translate {} into {}; installed pairs: {}", source, target,
                           pairNames(pairs)));
}

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// One pair's running stages: this process writes to the first one's input and reads the
// last one's output; their error output is collected from one shared pipe.
class Pipeline {
 public:
  enum class Outcome { kAnswered, kEnded, kTimedOut, kCanceled };

  static Result<std::unique_ptr<Pipeline>> Start(const std::string& modeFile, Clock::time_point deadline) {
    // The tool below prints a pipeline of nothing for a file that is not there.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(modeFile, ec)) return Fail(PathError("open", modeFile, ENOENT));
    auto script = platform::RunProgram("apertium-wblank-mode", {"-z", modeFile}, "",
                                       std::chrono::milliseconds(remainingMs(deadline)));
    if (!script) return Fail(script.error());
    if (!WIFEXITED(script->status) || WEXITSTATUS(script->status) != 0) {
      return Fail(fmt::format("apertium-wblank-mode failed (wait status {})", script->status));
    }
    // The generator's $1: "-n" leaves unknown words without a mark; $2 is the tagger's extra option.
    auto stages = parseModeCommand(script->out, "-n", "");
    if (!stages) return Fail(stages.error());

    auto p = std::unique_ptr<Pipeline>(new Pipeline());
    auto errPipe = platform::MakePipe();
    if (!errPipe) return Fail(errPipe.error());
    auto inPipe = platform::MakePipe();
    if (!inPipe) return Fail(inPipe.error());
    p->in_ = std::move(inPipe->write);
    p->err_ = std::move(errPipe->read);
    platform::UniqueFd stageIn = std::move(inPipe->read);
    for (size_t i = 0; i < stages->size(); ++i) {
      auto next = platform::MakePipe();
      if (!next) return Fail(next.error());
      const auto& argv = (*stages)[i];
      const pid_t group = i == 0 ? platform::SpawnOptions::kNewGroup : p->group_;
      auto child = platform::Child::Spawn(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()),
                                          {.in = stageIn.Get(), .out = next->write.Get(), .err = errPipe->write.Get()},
                                          {.processGroup = group});
      if (!child) return Fail(child.error());
      if (i == 0) p->group_ = child->Pid();
      p->stages_.push_back(std::move(*child));
      stageIn = std::move(next->read);
    }
    p->out_ = std::move(stageIn);
    for (int fd : {p->in_.Get(), p->out_.Get(), p->err_.Get()}) {
      if (auto s = platform::SetNonBlocking(fd, true); !s) return Fail(s.error());
    }
    return p;
  }

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  // Every stage is killed at once through the group; each Child then reaps its own.
  ~Pipeline() { platform::KillGroup(group_); }

  // Sends one sentence (escaped, ending in "\n\0") and reads up to the "\0" that ends its
  // translation. kEnded: the pipeline closed its input or output; kTimedOut: no answer by the
  // deadline; kCanceled: `cancel` was signalled first. Either way the pipeline is of no further
  // use; detail says what happened.
  Outcome Exchange(std::string_view input, Clock::time_point deadline, const platform::Event& cancel,
                   std::string& answer, std::string& detail) {
    std::string got;
    std::array<char, 8192> buf{};
    for (;;) {
      pollfd fds[4] = {{input.empty() ? -1 : in_.Get(), POLLOUT, 0},
                       {out_.Get(), POLLIN, 0},
                       {err_.Valid() ? err_.Get() : -1, POLLIN, 0},
                       {cancel.Fd(), POLLIN, 0}};
      const int wait = remainingMs(deadline);
      if (wait == 0) return Outcome::kTimedOut;
      const int n = ::poll(fds, 4, wait);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        detail = ErrnoError("poll", errno).message();
        return Outcome::kEnded;
      }
      if (n == 0) return Outcome::kTimedOut;
      if (fds[3].revents != 0) return Outcome::kCanceled;
      if (fds[2].revents != 0) drainErrors();
      if (fds[0].revents != 0) {
        auto w = platform::WriteNoSigpipe(in_.Get(), std::as_bytes(std::span(input.data(), input.size())));
        if (w) {
          input.remove_prefix(*w);
        } else if (!w.error().Is(ErrorKind::kErrno, EAGAIN)) {
          detail = w.error().message();
          return Outcome::kEnded;
        }
      }
      if (fds[1].revents != 0) {
        const ssize_t r = ::read(out_.Get(), buf.data(), buf.size());
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) {
          detail = r < 0 ? ErrnoError("read", errno).message() : "the pipeline ended";
          if (err_.Valid()) drainErrors();  // what the stages said before they ended
          return Outcome::kEnded;
        }
        got.append(buf.data(), static_cast<size_t>(r));
        const size_t nul = got.find('\0');
        if (nul != std::string::npos) {
          // Anything after the "\0" would belong to no sentence of ours: start afresh next time.
          reusable_ = nul + 1 == got.size() && input.empty();
          got.resize(nul);
          answer = std::move(got);
          return Outcome::kAnswered;
        }
      }
    }
  }

  bool Reusable() const { return reusable_; }
  // The last line the stages wrote to their error output, if any.
  std::string LastError() const {
    std::string_view t = TrimSpace(errTail_);
    const size_t nl = t.find_last_of('\n');
    return std::string(TrimSpace(nl == std::string_view::npos ? t : t.substr(nl + 1)));
  }

 private:
  Pipeline() = default;

  void drainErrors() {
    std::array<char, 1024> buf{};
    for (;;) {
      const ssize_t r = ::read(err_.Get(), buf.data(), buf.size());
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) err_.Reset();
      if (r <= 0) return;
      errTail_.append(buf.data(), static_cast<size_t>(r));
      constexpr size_t kKeep = 1024;
      if (errTail_.size() > kKeep) errTail_.erase(0, errTail_.size() - kKeep);
    }
  }

  platform::UniqueFd in_, out_, err_;
  std::string errTail_;
  bool reusable_ = true;
  pid_t group_ = -1;
  std::vector<platform::Child> stages_;  // last member: killed and reaped before the pipes close
};

class ApertiumEngine final : public Engine {
 public:
  ApertiumEngine(std::vector<ApertiumPair> pairs, std::string source, std::string target, ApertiumOptions options,
                 platform::Event cancelled)
      : pairs_(std::move(pairs)),
        source_(std::move(source)),
        target_(std::move(target)),
        options_(std::move(options)),
        cancelled_(std::move(cancelled)) {}

  Result<std::string> Translate(std::string_view text, std::string_view source, std::string_view target) override {
    const auto deadline = Clock::now() + options_.callTimeout;
    // Languages left empty by the caller are the session's.
    if (source.empty()) source = source_;
    if (target.empty()) target = target_;
    const std::string from = apertiumLanguage(source), to = apertiumLanguage(target);
    if (!from.empty() && from == to) return std::string(text);
    const ApertiumPair* pair = findPair(pairs_, from, to);
    if (pair == nullptr) return Fail(unsupportedPair(source, target, pairs_));
    const std::string input = apertiumEscape(text);
    if (TrimSpace(input).empty()) return std::string();
    return run(*pair, input + "\n" + std::string(1, '\0'), text, deadline);
  }

  Status Warmup() override {
    if (source_.empty() || target_.empty()) return {};
    auto r = Translate("hello", source_, target_);
    if (!r) return Fail(std::move(r.error()));
    return {};
  }

  // The sentence in flight ends at once and its pipeline is killed; every later call fails.
  void Cancel() override { cancelled_.Signal(); }

 private:
  // One pair's pipeline; the lock keeps it to one sentence at a time.
  struct Slot {
    std::timed_mutex mu;
    std::unique_ptr<Pipeline> pipeline;
  };

  Slot& slotFor(const ApertiumPair& pair) {
    std::lock_guard lock(mu_);
    auto& slot = slots_[pair.mode];
    if (!slot) slot = std::make_unique<Slot>();
    return *slot;
  }

  Result<std::string> run(const ApertiumPair& pair, const std::string& input, std::string_view original,
                          Clock::time_point deadline) {
    const std::string what = "apertium " + pair.mode;
    const std::string bound = FormatDuration(options_.callTimeout);
    Slot& slot = slotFor(pair);
    std::unique_lock lock(slot.mu, std::defer_lock);
    if (!lock.try_lock_until(deadline)) return Fail(fmt::format("{}: busy for {}", what, bound));
    if (cancelled_.Signalled()) return FailWrap(what, CanceledError());
    std::string detail;
    // A pipeline found dead is started again once and the sentence sent again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!slot.pipeline) {
        auto started = Pipeline::Start((options_.modesDir / (pair.mode + ".mode")).string(), deadline);
        if (!started) return FailWrap(what + ": start", started.error());
        slot.pipeline = std::move(*started);
      }
      std::string answer;
      detail.clear();
      const auto outcome = slot.pipeline->Exchange(input, deadline, cancelled_, answer, detail);
      if (outcome == Pipeline::Outcome::kAnswered) {
        if (!slot.pipeline->Reusable()) slot.pipeline.reset();
        return std::string(TrimSpace(apertiumUnescape(answer, original)));
      }
      const std::string stderrLine = slot.pipeline->LastError();
      if (!stderrLine.empty()) detail += " (" + stderrLine + ")";
      slot.pipeline.reset();  // killed and reaped; the next call starts a fresh one
      if (outcome == Pipeline::Outcome::kCanceled) return FailWrap(what, CanceledError());
      if (outcome == Pipeline::Outcome::kTimedOut) {
        return Fail(Error(fmt::format("{}: no answer within {}; pipeline stopped", what, bound),
                          ErrorKind::kDeadlineExceeded));
      }
    }
    return Fail(fmt::format("{}: {}", what, detail));
  }

  const std::vector<ApertiumPair> pairs_;
  const std::string source_, target_;  // as the session gave them; empty when not known
  const ApertiumOptions options_;
  // Signalled by Cancel: wakes the sentence in flight and fails every later call.
  const platform::Event cancelled_;
  std::mutex mu_;  // guards slots_ (not the pipelines)
  std::map<std::string, std::unique_ptr<Slot>> slots_;
};

}  // namespace

std::string ApertiumPair::Name() const { return source + "-" + target; }

std::string apertiumLanguage(std::string_view code) {
  std::string lang = regionlessLang(code);
  for (const auto& c : kLanguageCodes) {
    if (c.iso3 == lang) return std::string(c.iso1);
  }
  return lang;
}

std::vector<ApertiumPair> apertiumPairs(const std::filesystem::path& modesDir) {
  std::map<std::string, ApertiumPair> byName;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(modesDir, ec)) {
    if (!e.is_regular_file(ec) || e.path().extension() != ".mode") continue;
    const std::string mode = e.path().stem().string();
    const size_t dash = mode.find('-');
    if (dash == std::string::npos) continue;
    const std::string_view from = std::string_view(mode).substr(0, dash);
    const std::string_view to = std::string_view(mode).substr(dash + 1);
    // Plain "<source>-<target>" only: variants ("eng-cat_valencia") and helper modes are left out.
    if (!isLowerAlpha(from) || !isLowerAlpha(to) || from.size() > 3 || to.size() > 3) continue;
    ApertiumPair p{apertiumLanguage(from), apertiumLanguage(to), mode};
    auto [it, added] = byName.emplace(p.Name(), p);
    if (!added && mode < it->second.mode) it->second = p;
  }
  std::vector<ApertiumPair> out;
  for (auto& [name, p] : byName) out.push_back(std::move(p));
  return out;
}

const ApertiumPair* findPair(const std::vector<ApertiumPair>& pairs, std::string_view source, std::string_view target) {
  const std::string from = apertiumLanguage(source), to = apertiumLanguage(target);
  for (const auto& p : pairs) {
    if (p.source == from && p.target == to) return &p;
  }
  return nullptr;
}

std::string apertiumEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += ' ';  // line breaks and other controls; "\0" would end the sentence early
    } else if (ch == '~') {
      out += "[~]";  // the last stage drops a "~" even when escaped; a blank block passes it on
    } else if (std::string_view("[]^$/<>@\\{}*#+|").find(ch) != std::string_view::npos) {
      out += '\\';
      out += ch;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string apertiumUnescape(std::string_view raw, std::string_view original) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      out += raw[++i];
    } else if (c == '[') {
      // A blank block: its content is kept as text, the brackets dropped.
      for (++i; i < raw.size() && raw[i] != ']'; ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        out += raw[i];
      }
    } else if ((c == '*' || c == '#' || c == '@') && !wordBefore(raw, i) && i + 1 < raw.size() &&
               wordAt(raw, i + 1) &&
               // A literal "@" comes back escaped; a literal "*" or "#" does not, so either is
               // taken for a mark only when the text sent had none.
               (c == '@' || original.find(c) == std::string_view::npos)) {
      continue;
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::vector<std::vector<std::string>>> parseModeCommand(std::string_view script, std::string_view arg1,
                                                               std::string_view arg2) {
  const std::string_view body = TrimSpace(script);
  const auto unsupported = [&](size_t at) {
    const std::string_view rest = at < body.size() ? body.substr(at, 16) : std::string_view();
    return Fail(fmt::format("mode command: unsupported shell syntax {} in {}",
                            rest.empty() ? std::string("at the end") : "at " + Quote(rest), Quote(body)));
  };
  std::vector<std::vector<std::string>> stages(1);
  std::string word;
  bool inWord = false;  // a word has begun, even if empty so far ("''")
  const auto endWord = [&] {
    if (inWord) stages.back().push_back(std::move(word));
    word.clear();
    inWord = false;
  };
  // "$1", "${1}", "$2", "${2}": the value, or nullopt for anything else that starts with "$".
  const auto variable = [&](size_t& i) -> std::optional<std::string_view> {
    std::string_view rest = script.substr(i + 1);
    size_t len = 0;
    char digit = 0;
    if (rest.size() >= 1 && (rest[0] == '1' || rest[0] == '2')) {
      digit = rest[0];
      len = 1;
    } else if (rest.size() >= 3 && rest[0] == '{' && (rest[1] == '1' || rest[1] == '2') && rest[2] == '}') {
      digit = rest[1];
      len = 3;
    } else {
      return std::nullopt;
    }
    i += len;
    return digit == '1' ? arg1 : arg2;
  };
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == ' ' || c == '\t') {
      endWord();
    } else if (c == '|') {
      endWord();
      if (stages.back().empty()) return unsupported(i);
      stages.emplace_back();
    } else if (c == '\'') {
      const size_t close = body.find('\'', i + 1);
      if (close == std::string_view::npos) return unsupported(i);
      word.append(body.substr(i + 1, close - i - 1));
      inWord = true;
      i = close;
    } else if (c == '"') {
      inWord = true;
      for (++i;; ++i) {
        if (i >= body.size()) return unsupported(i);
        const char d = body[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < body.size() && std::string_view("$`\"\\").find(body[i + 1]) != std::string_view::npos) {
          word += body[++i];
        } else if (d == '$') {
          auto v = variable(i);
          if (!v) return unsupported(i);
          word.append(*v);
        } else if (d == '`') {
          return unsupported(i);
        } else {
          word += d;
        }
      }
    } else if (c == '\\') {
      if (i + 1 >= body.size() || body[i + 1] == '\n') return unsupported(i);
      word += body[++i];
      inWord = true;
    } else if (c == '$') {
      auto v = variable(i);
      if (!v) return unsupported(i);
      word.append(*v);
      // An unquoted expansion that leaves nothing is no word at all (an empty $2).
      if (!word.empty()) inWord = true;
    } else if (std::string_view("\n;&<>()`*?[]{}~#").find(c) != std::string_view::npos && !(inWord && c == '#')) {
      return unsupported(i);
    } else {
      word += c;
      inWord = true;
    }
  }
  endWord();
  if (stages.back().empty()) return unsupported(body.size());
  return stages;
}

Result<std::unique_ptr<Engine>> newApertiumEngine(SessionLanguages languages, ApertiumOptions options) {
  auto pairs = apertiumPairs(options.modesDir);
  std::string source(languages.source), target(languages.target);
  // A caller that does not know the languages learns about an unsupported pair from Translate.
  if (!source.empty() && !target.empty()) {
    const std::string from = apertiumLanguage(source), to = apertiumLanguage(target);
    if (from != to && findPair(pairs, from, to) == nullptr) return Fail(unsupportedPair(source, target, pairs));
  }
  auto cancelled = platform::Event::Make();
  if (!cancelled) return Fail(std::move(cancelled.error()));
  return std::make_unique<ApertiumEngine>(std::move(pairs), std::move(source), std::move(target), std::move(options),
                                          std::move(*cancelled));
}

EngineProvider apertiumProvider(const EnvLookup& env, const std::filesystem::path& modesDir) {
  EngineProvider p{.name = "apertium", .local = true};
  const auto pairs = apertiumPairs(modesDir);
  const std::string path = env("PATH");
  const bool tools = platform::FindProgram("apertium-wblank-mode", path) && platform::FindProgram("lt-proc", path);
  p.ready = tools && !pairs.empty();
  if (!p.ready) {
    p.reason = std::string(kApertiumNotInstalled);
    return p;
  }
  std::vector<std::string> languages, names;
  for (const auto& pair : pairs) {
    languages.push_back(pair.source);
    languages.push_back(pair.target);
    names.push_back(pair.Name());
  }
  std::sort(languages.begin(), languages.end());
  languages.erase(std::unique(languages.begin(), languages.end()), languages.end());
  p.languages = std::move(languages);
  p.pairs = std::move(names);
  return p;
}

}  // namespace vx::translation
