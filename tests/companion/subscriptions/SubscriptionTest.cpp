#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <tuple>

#include "companion/list/BlockList.h"
#include "companion/subscriptions/FetchPlan.h"
#include "companion/subscriptions/FetcherState.h"
#include "companion/subscriptions/Signature.h"
#include "companion/subscriptions/Subscription.h"
#include "companion/subscriptions/SubscriptionList.h"
#include "companion/text/Input.h"
#include "support/TemporaryFolder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The lines of a converted list after the comment, each followed by ";", and then its counts; or the error.
std::string converted(std::string_view body, const std::string& group = "default") {
  try {
    const SubscriptionList list = convert_list(body, group, "source");
    const BlockList read = BlockList::parse(list.text);
    EXPECT_TRUE(read.badLines().empty()) << list.text;
    EXPECT_EQ(read.size(), list.counts.names + list.counts.exceptions);
    std::string lines = list.text.substr(list.text.find('\n') + 1);
    for (char& c : lines) c = c == '\n' ? ';' : c;
    EXPECT_EQ(printable(list.counts.firstRejected, false), list.counts.firstRejected);
    return lines + " " + std::to_string(list.counts.skipped) + " skipped, " + std::to_string(list.counts.rejected) +
           " rejected";
  } catch (const InputError& error) {
    return error.what();
  }
}

TEST(SubscriptionList, KeepsTheMeaningOfEachLine) {
  const std::tuple<const char*, std::string, const char*> kCases[] = {
      {"filter list", "[Adblock]\r\n||a.example^\r\n@@||x.a.example^\n||b.example^$script\nc.example##.ad\n/d/\n",
       "a.example;x.a.example allowed; 3 skipped, 0 rejected"},
      {"hosts(5)", "\xef\xbb\xbf"s + "127.0.0.1 localhost\n0.0.0.0 www.a.example\n",
       "www.a.example only; 1 skipped, 0 rejected"},
      {"groups and suspensions of the server have no effect",
       "[group x]\nenabled = no\na.example until=2030-01-01T00:00:00Z\n", "a.example; 0 skipped, 0 rejected"},
      {"another script", "p\u0430ypal.example", "xn--pypal-4ve.example; 0 skipped, 0 rejected"},
      {"invalid names",
       "good.example\na\0b.example\n\x1b[2J.example\n../x\n$(x)\n"s + std::string(300, 'x') + ".example",
       "good.example; 1 skipped, 4 rejected"},
      {"a URL with an escape sequence", "good.example\nhttps://\x1b]0;x\u202e/", "good.example; 0 skipped, 1 rejected"},
      {"web page", " \n<!doctype html>\na.example", "the server sent a web page in place of a list: check the URL"},
      {"no host", "maintenance\n", "the server sent no list: no line has the name of a host: check the URL"},
  };
  for (const auto& [what, body, expected] : kCases) EXPECT_EQ(converted(body), expected) << what;
  EXPECT_EQ(converted("a.example", "ads"), "[group ads];a.example; 0 skipped, 0 rejected");
}

TEST(Subscriptions, ReadsAndWritesTheFile) {
  const std::string key = "RW" + std::string(54, 'A');
  const std::string good =
      "ads https://a.example/x?y#z group=work every=12h key=" + key + "\nplain http://b:80 insecure\n";
  const SubscriptionFile file = read_subscriptions("# mine\n\n" + good);
  ASSERT_EQ(file.subscriptions.size(), 2U);
  EXPECT_EQ(line_of(file.subscriptions[0]) + "\n" + line_of(file.subscriptions[1]) + "\n", good);
  EXPECT_EQ(without_subscription("# ads\n" + good, "ads"), "# ads\nplain http://b:80 insecure\n");
  for (const char* line :
       {"ads", "ads ftp://a.example", "ads http://a.example", "Ads https://a.example", "../a https://a.example",
        "a https://a.example:99999/x", "a https://[::1]:0", "-a https://a.example", "a https://user:secret@a.example",
        "a https://a.example\x1b", "a https://", "a https://a.example every=30m", "a https://a.example group=a/b",
        "a https://a.example key=RW", "a https://a.example more"}) {
    const SubscriptionFile bad = read_subscriptions(line);
    EXPECT_TRUE(bad.subscriptions.empty() && bad.badLines.size() == 1) << line;
  }
  EXPECT_EQ(read_subscriptions("a https://a\na https://b").badLines.front().line, 2U);
  std::string text;
  for (size_t i = 0; i < 1000; ++i) text += std::string(1000, 'a') + "\n";
  const SubscriptionFile bad = read_subscriptions(text);
  EXPECT_EQ(bad.badLineCount, 1000U);
  EXPECT_EQ(bad.badLines.size(), SubscriptionFile::kBadLinesKept);
  EXPECT_EQ(bad.badLines.front().name, "") << "bytes of the file";
}

TEST(FetcherState, ShowsOnlyTheHolderOfTheLockAsTheFetcher) {
  const TemporaryFolder folder;
  const std::string path = fetcher_state_path(folder.path()) + ".lock";
  {
    const Descriptor lock = lock_fetcher(folder.path());
    EXPECT_TRUE(is_fetcher_running(folder.path()));
    EXPECT_FALSE(lock_fetcher(folder.path())) << "a second fetcher";
  }
  struct stat status = {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640U);
  // A user who may only read the file takes the only lock that this user can take.
  const Descriptor reader(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  ASSERT_EQ(fcntl(reader.get(), F_OFD_SETLK, &lock), 0);
  EXPECT_FALSE(is_fetcher_running(folder.path()));
}

TEST(FetcherState, GivesNoTextThatControlsATerminal) {
  const TemporaryFolder folder;
  FetcherState written;
  written.error = "\x1b]0;a\x07";
  written.subscriptions.emplace_back();
  written.subscriptions.front().name = written.subscriptions.front().source = *written.error;
  written.subscriptions.front().error = written.error;
  write_fetcher_state(folder.path(), written);
  const FetcherState read = read_fetcher_state(folder.path());
  const SubscriptionState& subscription = read.subscriptions.at(0);
  for (const std::string& text : {*read.error, subscription.name, subscription.source, *subscription.error})
    EXPECT_EQ(text, "\\x1b]0;a\\x07");
}

TEST(Subscriptions, MakesNamesFromUrls) {
  const std::vector<Subscription> taken{{"raw-lists-example", "", "", 24h, "", false}};
  const std::pair<const char*, const char*> kCases[] = {
      {"https://www.Raw_lists.example:8443/x", "raw-lists-example-2"}, {"https://[::1]/", "1"}, {"https://*/", "list"}};
  for (const auto& [url, name] : kCases) {
    EXPECT_EQ(name_for_url(url, taken), name);
    EXPECT_EQ(subscription_name_fault(name), "");
  }
}

TEST(FetchPlan, SpreadsFetchesAndBacksOff) {
  const Moment now(1'000'000s);
  const std::tuple<const char*, Moment, std::chrono::seconds> kCases[] = {
      {"success, earliest", after_success(now, 24h, 1), 24h - 144min},
      {"success, latest", after_success(now, 24h, 0), 24h},
      {"first failure", after_failure(now, 24h, true, 1, 0s, 0), 5min},
      {"third failure", after_failure(now, 24h, true, 3, 0s, 1), 22min},
      {"first failure of a new machine", after_failure(now, 24h, false, 1, 0s, 0), 10s},
      {"sixth failure of a new machine", after_failure(now, 24h, false, 6, 0s, 0), 320s},
      {"many failures", after_failure(now, 24h, false, 1000, 0s, 0), 24h},
      {"the server asks for more", after_failure(now, 1h, false, 1, 2h, 0), 2h},
      {"the server asks for too much", after_failure(now, 1h, true, 1, 10000h, 0), 24h},
      {"start, planned", after_start(now + 1h, now, 24h, false, 0.5), 1h},
      {"start, overdue", after_start(now - 1h, now, 24h, true, 0.5), 150s},
      {"start, overdue on a new machine", after_start(now - 1h, now, 24h, false, 0.5), 0s},
      {"start, new", after_start(std::nullopt, now, 24h, true, 0.5), 0s},
  };
  for (const auto& [what, moment, expected] : kCases) EXPECT_EQ(moment - now, expected) << what;
  EXPECT_FALSE(is_due(now + 1s, now, 1h));
  EXPECT_TRUE(is_due(now + 24h * 30, now, 1h)) << "the clock was set back";
}

// Signs as minisign does, with a key that is made from `seed`.
struct Signer {
  explicit Signer(char seed) : id(8, seed) {
    EXPECT_GE(sodium_init(), 0);
    const std::string seeds(crypto_sign_SEEDBYTES, seed);
    crypto_sign_seed_keypair(pointer(open), pointer(secret), reinterpret_cast<const unsigned char*>(seeds.data()));
  }
  static unsigned char* pointer(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }
  static std::string base64(std::string bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), pointer(bytes), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
  }
  std::string signatureOf(std::string message) {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(pointer(signature), nullptr, pointer(message), message.size(), pointer(secret));
    return signature;
  }
  std::string key() const { return base64("Ed" + id + open); }
  std::string file(std::string content, const std::string& algorithm, const std::string& comment) {
    std::string hash(64, '\0');
    crypto_generichash(pointer(hash), hash.size(), pointer(content), content.size(), nullptr, 0);
    const std::string signature = signatureOf(algorithm == "ED" ? hash : content);
    return "untrusted comment: x\n" + base64(algorithm + id + signature) + "\ntrusted comment: " + comment + "\n" +
           base64(signatureOf(signature + comment)) + "\n";
  }
  std::string id, open = std::string(crypto_sign_PUBLICKEYBYTES, '\0');
  std::string secret = std::string(crypto_sign_SECRETKEYBYTES, '\0');
};

TEST(Signature, AcceptsOnlyTheKeysOwnSignature) {
  Signer own('a'), other('b');
  Signer impostor('b');
  impostor.id = own.id;
  const std::string comment = "timestamp:1700000000\tfile:list";
  for (const char* algorithm : {"Ed", "ED"}) {
    const SignedFile file = verify_signature("list", own.file("list", algorithm, comment), own.key());
    EXPECT_EQ(file.trustedComment, comment);
    EXPECT_EQ(file.timestamp, Moment(1'700'000'000s));
  }
  std::string changed = own.file("list", "ED", comment);
  changed.replace(changed.find("1700"), 4, "1800");
  const std::tuple<const char*, std::string, const char*> kCases[] = {
      {"another list", own.file("other", "ED", comment), "changed after it was signed"},
      {"another list, older form", own.file("other", "Ed", comment), "changed after it was signed"},
      {"another key", other.file("list", "ED", comment), "with another key"},
      {"another key of the same id", impostor.file("list", "ED", comment), "changed after it was signed"},
      {"a changed comment", changed, "trusted comment is wrong"},
      {"another algorithm", own.file("list", "XX", comment), "unknown algorithm"},
      {"no signature", "<html>", "no file of minisign"},
      {"a part", own.file("list", "ED", comment).substr(0, 150), "no file of minisign"},
  };
  for (const auto& [what, signature, fault] : kCases) {
    try {
      verify_signature("list", signature, own.key());
      ADD_FAILURE() << what;
    } catch (const InputError& error) {
      EXPECT_NE(std::string_view(error.what()).find(fault), std::string_view::npos) << what << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace orvane
