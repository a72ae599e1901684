#include <map>
#include <tuple>

#include "database/Database.h"
#include "platform/gnustep/Harness.h"
#include "platform/macos/base/Values.h"
#import "platform/macos/flow/FilterDataProvider.h"
#import "platform/macos/flow/PLSafariFilterDataProvider.h"
#include "support/ClientHello.h"
#include "support/VerdictCases.h"

namespace orvane {
namespace {

// The core never releases the number object of a process identifier. GNUstep has one object for each of these small
// numbers, so none counts as leaked.
constexpr int32_t kBrowser = 10, kHelper = 11, kOther = 12, kSafari = 9;
const std::string kAllOutbound = "in 0 0 out 1 18446744073709551615", kMore = "pass 0 peek 18446744073709551615";

// What is known of an image is kept, also after a test. So each test has images of its own.
uint32_t image = 0;

id token(int32_t pid) { return foundation_object(stand_in::token_of(pid, image)); }

::NEFilterFlow* socket_flow(int32_t pid, ::NWEndpoint* endpoint, ::NSString* name) {
  return [::NEFilterSocketFlow
      withContent:@{@"sourceAppAuditToken" : token(pid), @"remoteEndpoint" : endpoint, @"remoteHostname" : name}];
}

::NEFilterFlow* url_flow(int32_t pid, ::NSString* url) {
  return [::NEFilterFlow withContent:@{@"sourceAppAuditToken" : token(pid), @"URL" : [::NSURL URLWithString:url]}];
}

::NEFilterFlow* nameless_flow(::NWEndpoint* endpoint, int32_t pid = kBrowser) {
  return [::NEFilterSocketFlow withContent:@{
    @"sourceAppAuditToken" : token(pid),
    @"remoteEndpoint" : endpoint,
    @"identifier" : [::NSUUID UUID]
  }];
}

// The verdicts on the new flow, on its data and on its end.
std::string verdicts(::NEFilterDataProvider* provider, ::NEFilterFlow* flow, ::NSData* bytes = nil) {
  const id newFlow = [provider handleNewFlow:flow];
  const id data = [provider handleOutboundDataFromFlow:flow readBytesStartOffset:0 readBytes:bytes];
  const id end = [provider handleOutboundDataCompleteForFlow:flow];
  return text_of([newFlow description]) + ", " + text_of([data description]) + ", " + text_of([end description]);
}

// The database holds two host names, one suspended. Four programs run: a browser, its helper, another program, Safari.
class ProvidersTest : public DatabaseTest {
 protected:
  ProvidersTest() {
    db_browser_add(text("browser"));
    db_hostname_add(text("held.example"));
    db_hostname_add(text("suspended.example"));
    db_hostname_set_properties(text("suspended.example"), until(100));
    stand_in::security.identifiers = {
        {kBrowser, "org.browser"}, {kHelper, "org.helper"}, {kOther, "org.other"}, {kSafari, "com.apple.Safari"}};
    stand_in::security.responsible = {{kHelper, kBrowser}};
    networkExtension = {};
    ++image;
  }
  ~ProvidersTest() override { [pool release]; }

  ::NSAutoreleasePool* pool = [::NSAutoreleasePool new];
  ::FilterDataProvider* general = [[::FilterDataProvider new] autorelease];
  ::PLSafariFilterDataProvider* safari = [[::PLSafariFilterDataProvider new] autorelease];
  ::NWEndpoint* web = [::NWHostEndpoint endpointWithHostname:@"h" port:@"443"];
  ::NWEndpoint* dns = [::NWHostEndpoint endpointWithHostname:@"h" port:@" +53x"];
  ::NSError* failure = [::NSError errorWithDomain:@"D" code:1 userInfo:@{NSLocalizedDescriptionKey : @"caf\u00e9"}];
};

TEST_F(ProvidersTest, PassesVerdictsToTheFramework) {
  const std::tuple<const char*, ::NEFilterDataProvider*, ::NEFilterFlow*, std::string> rows[] = {
      {"other program", general, socket_flow(kOther, web, @"held.example"), "allow, drop, drop"},
      {"browser's helper", general, socket_flow(kHelper, web, @"held.example"), "drop, drop, drop"},
      {"DNS", general, socket_flow(kBrowser, dns, @"held.example"), "in 0 0 out 1 1024, allow, drop"},
      {"DNS without a host name, and without data", general, nameless_flow(dns), "in 0 0 out 1 1024, allow, allow"},
      {"no host endpoint", general, socket_flow(kBrowser, [::NWEndpoint withContent:@"53"], @"held.example"),
       "drop, drop, drop"},
      {"URL", general, url_flow(kBrowser, @"https://u:p%40ss@held.ex%61mple:8080/a?b#c"), "drop, allow, allow"},
      {"URL without a host", general, url_flow(kBrowser, @"file:///etc/hosts"), kAllOutbound + ", allow, allow"},
      {"no host name", general, [::NEFilterSocketFlow withContent:@{@"sourceAppAuditToken" : token(kBrowser)}],
       kAllOutbound + ", " + kMore + ", allow"},
      {"Safari's provider, suspended host", safari, socket_flow(kSafari, web, @"suspended.example"),
       kAllOutbound + ", allow, allow"},
      {"Safari's provider, URL", safari, url_flow(kSafari, @"https://held.example/page"),
       kAllOutbound + ", drop, allow"},
  };
  for (const auto& [name, provider, flow, expected] : rows) EXPECT_EQ(verdicts(provider, flow), expected) << name;
}

std::string hello(const std::string& name, size_t record = 16384) {
  return tls::hello(tls::extension(10, "groups") + tls::server_name(name), record);
}

TEST_F(ProvidersTest, FindsANameInTheFirstBytesOfANamelessFlow) {
  const std::string request = "GET / HTTP/1.1\r\nAccept: */*\r\nHost: Held.Example.:80\r\n\r\n";
  const std::string longRequest = "GET /?" + std::string(100000, 'q') + request.substr(5);
  const std::tuple<const char*, ::NEFilterFlow*, std::string, std::string> rows[] = {
      {"hello", nameless_flow(web), hello("held.example"), "drop after 0"},
      {"hello that ends too early", nameless_flow(web), hello("held.example").substr(0, 80), "allow after 0"},
      {"request", nameless_flow(web), request, "drop after 0"},
      {"DNS", nameless_flow(dns), request, "allow after 0"},
      {"name from the framework", socket_flow(kBrowser, web, @"a.example"), hello("held.example"), "allow after 0"},
  };
  for (const bool showsAgain : {true, false}) {
    for (const auto& [name, flow, bytes, expected] : rows) {
      for (const size_t length : {bytes.size(), size_t{30}, size_t{1}}) {
        EXPECT_EQ(play_flow(general, flow, pieces_of(bytes, length), showsAgain), expected) << name << length;
      }
    }
    const std::string outcome = play_flow(general, nameless_flow(web), pieces_of(longRequest, 1000), showsAgain);
    EXPECT_EQ(outcome, showsAgain ? "drop after 100000" : "drop after 35000") << "a long URL";
  }
}

TEST_F(ProvidersTest, GivesTheVerdictsThatHoldOnEachSystem) {
  for (const VerdictCase& each : verdict_cases()) {
    set_up(each);
    ::NWEndpoint* endpoint = [::NWHostEndpoint endpointWithHostname:@"h"
                                                               port:[::NSString stringWithFormat:@"%d", each.port]];
    for (const size_t length : kPieceLengths) {
      for (const bool showsAgain : {true, false}) {
        const std::string outcome =
            play_flow(general, nameless_flow(endpoint, each.program), pieces_of(each.bytes, length), showsAgain);
        EXPECT_EQ(outcome.substr(0, outcome.find(' ')), each.drops ? "drop" : "allow") << each.name << ", " << length;
      }
    }
  }
}

TEST_F(ProvidersTest, RecognisesANameFromTheFrameworkInAnySpelling) {
  for (const NamedCase& each : kNamedCases) {
    db_hostname_set(Value::set({text(each.list)}));
    const std::string first = each.drops ? "drop" : "allow";
    ::NSString* host = foundation_string(each.host);
    ::NSString* url = [::NSString stringWithFormat:@"https://%@/a?B", host];
    EXPECT_EQ(verdicts(general, socket_flow(kBrowser, web, host)).substr(0, first.size()), first) << each.host;
    EXPECT_EQ(verdicts(general, url_flow(kBrowser, url)).substr(0, first.size()), first) << each.host;
    EXPECT_EQ(verdicts(safari, url_flow(kSafari, url)).find("drop") != std::string::npos, each.drops) << each.host;
  }
  db_hostname_set(Value::set({text("Held.Example.")}));
  EXPECT_EQ(verdicts(general, socket_flow(kBrowser, web, @"Held.Example.")).substr(0, 4), "drop") << "as it is listed";
}

TEST_F(ProvidersTest, CoversTheSubdomainsOfAMarkedName) {
  db_hostname_add(text(".site.example"));
  db_hostname_add(text("!.shop.site.example"));
  const std::tuple<const char*, ::NEFilterFlow*, std::string> rows[] = {
      {"the site", socket_flow(kBrowser, web, @"site.example"), "drop, drop, drop"},
      {"a subdomain", socket_flow(kBrowser, web, @"WWW.site.example."), "drop, drop, drop"},
      {"an exception", socket_flow(kBrowser, web, @"a.shop.site.example"), "allow, allow, allow"},
      {"another site", socket_flow(kBrowser, web, @"website.example"), "allow, allow, allow"},
      {"another program", socket_flow(kOther, web, @"site.example"), "allow, drop, drop"},
      {"a URL", url_flow(kBrowser, @"https://www.site.example/a?b"), "drop, allow, allow"},
      {"a URL, exception", url_flow(kBrowser, @"https://shop.site.example/"), "allow, allow, allow"},
  };
  for (const auto& [name, flow, expected] : rows) EXPECT_EQ(verdicts(general, flow), expected) << name;
  for (const auto& [host, expected] :
       {std::pair("www.site.example", "drop after 0"), {"shop.site.example", "allow after 0"}})
    EXPECT_EQ(play_flow(general, nameless_flow(web), {hello(host)}, true), expected) << host;
  EXPECT_EQ(verdicts(safari, url_flow(kSafari, @"https://www.site.example/")), kAllOutbound + ", drop, allow");
}

TEST_F(ProvidersTest, KeepsThePartialNamesOfTheLatestFlows) {
  const std::vector<std::string> pieces = pieces_of(hello("held.example"), 60);
  const auto show = [&](::NEFilterFlow* flow, size_t piece) {
    ::NSData* bytes = [::NSData dataWithBytes:pieces[piece].data() length:pieces[piece].size()];
    const id verdict = [general handleOutboundDataFromFlow:flow readBytesStartOffset:60 * piece readBytes:bytes];
    return text_of([verdict description]);
  };
  ::NEFilterFlow *oldest = nameless_flow(web), *second = nameless_flow(web);
  show(oldest, 0);
  show(second, 0);
  for (size_t i = 1; i < FlowNames::kFlowsLimit; ++i) EXPECT_EQ(show(nameless_flow(web), 0), kMore);
  EXPECT_EQ(show(second, 1), "drop");
  EXPECT_EQ(show(oldest, 1), "allow") << "bytes are missing before these";
}

TEST_F(ProvidersTest, ReadsAPropertyEachTimeTheCoreAsks) {
  [general handleNewFlow:socket_flow(kBrowser, web, @"")];
  const std::string name = "URL remoteHostname ", token = "sourceAppAuditToken ",
                    port = "remoteEndpoint hostname port ";
  EXPECT_EQ(networkExtension.reads, name + token + port + port + port + name);
}

TEST_F(ProvidersTest, FindsTheResponsibleProcessOnceForAllNamesOfAFlow) {
  [general handleNewFlow:socket_flow(kHelper, web, @"a.b.site.example")];
  EXPECT_EQ(stand_in::security.pidsAsked, std::vector<int32_t>{kHelper});
  [general handleNewFlow:socket_flow(kHelper, web, @"a.b.site.example")];
  EXPECT_EQ(stand_in::security.pidsAsked, (std::vector<int32_t>{kHelper, kHelper})) << "again for the next flow";
}

TEST_F(ProvidersTest, LooksUpTheSignaturesOfAnImageOnceForAllItsFlows) {
  const auto lookUps = [&] {
    stand_in::security.lookUps.clear();
    for (int i = 0; i < 100; ++i) [general handleNewFlow:socket_flow(kHelper, web, @"held.example")];
    std::map<int32_t, int> counts;
    for (const int32_t pid : stand_in::security.lookUps) ++counts[pid];
    return counts;
  };
  const std::map<int32_t, int> first = {{kHelper, 3}, {kBrowser, 300}}, later = {{kBrowser, 300}};
  EXPECT_EQ(lookUps(), first) << "three steps; the system names the responsible process only by its identifier";
  EXPECT_EQ(lookUps(), later);
  ++image;
  EXPECT_EQ(lookUps(), first) << "the helper's process executes another program";
}

TEST_F(ProvidersTest, JudgesEachFlowByTheProgramThatTheResponsibleProcessRunsThen) {
  const std::tuple<int32_t, const char*, const char*> rows[] = {{kOther, "org.other", "allow"},
                                                                {kOther, "org.browser", "drop"},
                                                                {kOther, "org.other", "allow"},
                                                                {kBrowser, "org.browser", "drop"},
                                                                {kOther, "org.browser", "drop"}};
  for (const auto& [responsible, program, expected] : rows) {
    stand_in::security.responsible[kHelper] = responsible;
    stand_in::security.identifiers[responsible] = program;
    const id verdict = [general handleNewFlow:socket_flow(kHelper, web, @"held.example")];
    EXPECT_EQ(text_of([verdict description]), expected) << responsible << ", " << program;
  }
}

TEST_F(ProvidersTest, PassesOutboundBytesUnchanged) {
  const std::string question("\3www\7example\0\0\1\0\1", 17);
  const auto log_of = [&](size_t length) {
    verdicts(general, socket_flow(kBrowser, dns, @""), [::NSData dataWithBytes:question.data() length:length]);
    return stand_in::take_log("FilterDataProvider");
  };
  EXPECT_NE(log_of(question.size()).find("dns_name:www.example"), std::string::npos);
  EXPECT_NE(log_of(question.size() - 1).find("cannot parse dns question :"), std::string::npos);
}

TEST_F(ProvidersTest, ReportsTheOutcomeOfApplyingTheRules) {
  const auto rule = [](const std::string& port, const std::string& protocol) {
    return "{hostname = \"\"; port = " + port + "; }/0 from (null)/0 protocol " + protocol + " direction 2: 4";
  };
  const std::string failed = "! Failed to apply filter settings: caf\xc3\xa9";
  const std::string webRules = rule("80", "1") + "; " + rule("443", "1");
  const std::tuple<::NEFilterDataProvider*, ::NSArray*, std::string> rows[] = {
      {general, [general createFilterRules], rule("53", "0") + "; " + webRules},
      {safari, [safari createFilterRules], webRules}};
  for (const auto& [provider, rules, expected] : rows) {
    EXPECT_EQ(text_of([rules componentsJoinedByString:@"; "]), expected);
    for (::NSError* error : {failure, static_cast<::NSError*>(nil)}) {
      __block int calls = 0;
      [provider startFilterWithCompletionHandler:^(::NSError* reported) {
        ++calls;
        EXPECT_EQ(reported, error);
      }];
      EXPECT_EQ(networkExtension.appliedSettings, expected + "; else 1");
      EXPECT_EQ(calls, 0);
      EXPECT_EQ([provider retainCount], 2U) << "held by the test and by the framework";
      std::exchange(networkExtension.completeApply, nullptr)(error);
      if (error != nil) std::exchange(networkExtension.completeApply, nullptr)(error);  // completes a second attempt
      EXPECT_EQ(calls, 1);
    }
    EXPECT_NE(stand_in::take_log(text_of(NSStringFromClass([provider class]))).find(failed), std::string::npos);
  }
}

TEST_F(ProvidersTest, TriesWildcardAddressesWhenTheFrameworkRefusesEmptyHosts) {
  __block std::string outcome;
  const std::tuple<const char*, Refusal, bool, const char*> rows[] = {
      {"no rule object", Refusal::NoObject, false, "success"},
      {"a rule without its endpoint", Refusal::NoEndpoint, false, "success"},
      {"a rule with a host name", Refusal::NoPrefix, false, "success"},
      {"an error when the rules are applied", Refusal::None, false, "success"},
      {"no rule object, not even for an address", Refusal::NoObject, true, "error"}};
  for (const auto& [name, refusal, refusesAll, expected] : rows) {
    networkExtension = {};
    networkExtension.refusal = refusal;
    networkExtension.refusesAll = refusesAll;
    outcome = "";
    [safari startFilterWithCompletionHandler:^(::NSError* error) {
      outcome += error == nil ? "success" : "error";
    }];
    if (refusal == Refusal::None) std::exchange(networkExtension.completeApply, nullptr)(failure);
    for (const char* host : {"\"0.0.0.0\"; port = 80", "\"0.0.0.0\"; port = 443", "\"::\"; port = 80"}) {
      EXPECT_EQ(networkExtension.appliedSettings.find(host) == std::string::npos, refusesAll) << name << host;
    }
    if (!refusesAll) std::exchange(networkExtension.completeApply, nullptr)(nil);
    EXPECT_EQ(outcome, expected) << name;
    EXPECT_NE(stand_in::take_log("NetworkExtension").find("trying the addresses"), std::string::npos) << name;
  }
}

TEST_F(ProvidersTest, ReleasesAllObjectsAfterStop) {
  ::NSArray* flows = @[
    url_flow(kBrowser, @"https://held.example/page"), url_flow(kSafari, @"https://held.example/page"),
    socket_flow(kHelper, web, @"held.example"), socket_flow(kOther, dns, @""), socket_flow(kHelper, dns, @"")
  ];
  ::NSData* bytes = [::NSData dataWithBytes:"\377" length:1];
  for (Class providerClass : {[::FilterDataProvider class], [::PLSafariFilterDataProvider class]}) {
    const auto live = [&] {
      ::NEFilterDataProvider* provider = [providerClass new];
      ::NSMutableArray* handled = [::NSMutableArray new];
      [provider startFilterWithCompletionHandler:^(::NSError* error) {
        [handled addObject:error];
      }];
      for (int attempt = 0; attempt < 2; ++attempt) std::exchange(networkExtension.completeApply, nullptr)(failure);
      for (::NEFilterFlow* flow in flows) verdicts(provider, flow, bytes);
      [provider stopFilterWithReason:NEProviderStopReasonUserInitiated
                   completionHandler:^{
                     [handled addObject:bytes];
                   }];
      EXPECT_EQ([handled count], 2U);
      [handled release];
      [provider release];
      stand_in::nextInitialiserFails = true;
      EXPECT_EQ([providerClass new], nil);
    };
    // Until the caller's autorelease pool is drained, the pool keeps the verdicts, and the text of one verdict, but
    // nothing else.
    EXPECT_EQ(leaked_objects(live), "");
    EXPECT_EQ(leaked_objects(live, false), "GSCInlineString +1, NEFilterDataVerdict +10, NEFilterNewFlowVerdict +5");
  }
}

}  // namespace
}  // namespace orvane
