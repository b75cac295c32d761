/*
 * Checks how a configured policy and a stored document are completed together for one response.
 * completePolicy puts a nonce in place of each placeholder token, lists the same nonce in the
 * directive of its kind, and adds the given hashes to script-src. The table test feeds it a
 * counting source so that whole outputs can be compared as text; the freshness test leaves the
 * source out and looks for repeats. The last test checks the textual form of the nonces freshNonce
 * makes.
 */
#include <gtest/gtest.h>

#include <set>

#include "catalogue/placeholders.h"
#include "serving/nonce.h"
#include "serving/policy.h"

namespace ovrin::serving {
namespace {

using catalogue::kPlaceholderPrefix;
using catalogue::kScriptNoncePlaceholder;
using catalogue::kStyleNoncePlaceholder;

// Both directives that get completed stand between others, so the expected texts also show that
// order and neighbours are kept.
const std::string kPolicy =
    "default-src 'self'; connect-src 'self' https://*.ovrin.cn https://auth.ovrin.cn https://vip.ovrin.cn; "
    "img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; frame-src https:";

// Nonces 1, 2, 3, ... so the expected texts can be written out.
NonceSource counting() {
  // mutable lets the lambda advance its own n. Each call to counting returns a new closure
  // starting from 0, so each table row begins again at nonce 1.
  return [n = 0]() mutable { return std::to_string(++n); };
}

// Puts one style token between two pieces of text. The pieces "<i " and ">" complete to "<i 1>",
// which shows that a token is replaced wherever it stands, not just inside a style element.
std::string withStyle(std::string_view before, std::string_view after) {
  return std::string(before) + std::string(kStyleNoncePlaceholder) + std::string(after);
}

// Both kinds of token draw from one source in document order. A page with script, style, script
// gets 1, 2, 3, so script-src lists 1 and 3 while style-src lists 2.
TEST(Policy, Completion) {
  // Copied into strings because the rows join them to literals with +, which string_view does not
  // offer.
  const std::string style(kStyleNoncePlaceholder), script(kScriptNoncePlaceholder);
  // The hashes come already quoted and are appended as they are, in this order, so short readable
  // names will do.
  const std::vector<std::string_view> hashes = {"'sha256-js1'", "'sha256-js2'", "'sha256-inline'"};
  struct Case {
    const char* name;
    std::string policy;
    std::string document;
    // With no hashes and no script token a missing script-src is not created: several rows start
    // and end with just a style-src.
    std::vector<std::string_view> hashes;
    std::string expectedPolicy;
    std::string expectedBody;
  } cases[] = {
      {"route document: hashes only", kPolicy, "<p>x</p>", hashes,
       "default-src 'self'; connect-src 'self' https://*.ovrin.cn https://auth.ovrin.cn https://vip.ovrin.cn; "
       "img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; "
       "script-src 'self' 'unsafe-inline' 'sha256-js1' 'sha256-js2' 'sha256-inline'; font-src 'self' data:; "
       "frame-src https:",
       "<p>x</p>"},
      {"not-found document: hashes and one style nonce", kPolicy,
       "<style nonce=\"" + style + "\">h1{}</style>", hashes,
       "default-src 'self'; connect-src 'self' https://*.ovrin.cn https://auth.ovrin.cn https://vip.ovrin.cn; "
       "img-src 'self' data: https:; style-src 'self' 'unsafe-inline' 'nonce-1'; "
       "script-src 'self' 'unsafe-inline' 'sha256-js1' 'sha256-js2' 'sha256-inline'; font-src 'self' data:; "
       "frame-src https:",
       "<style nonce=\"1\">h1{}</style>"},
      {"nothing to add leaves the policy as configured", kPolicy, "<p>no scripts</p>", {}, kPolicy,
       "<p>no scripts</p>"},
      {"script nonces precede the hashes, in document order", "script-src 'self'",
       "<script nonce=\"" + script + "\"></script><style nonce=\"" + style + "\"></style><script nonce=\"" + script +
           "\"></script>",
       {"'sha256-h'"}, "script-src 'self' 'nonce-1' 'nonce-3' 'sha256-h'; style-src 'self' 'nonce-2'",
       "<script nonce=\"1\"></script><style nonce=\"2\"></style><script nonce=\"3\"></script>"},
      {"missing directives are created, 'self' added once", "default-src 'none'", withStyle("<i ", ">"),
       {"'sha256-h'"}, "default-src 'none'; script-src 'self' 'sha256-h'; style-src 'self' 'nonce-1'", "<i 1>"},
      {"'self' is not repeated", "style-src 'unsafe-inline' 'self'", withStyle("", ""), {},
       "style-src 'unsafe-inline' 'self' 'nonce-1'", "1"},
      {"untidy policy text is normalised", "  default-src  'self' ;;script-src 'self'  ; ", "x", {"'sha256-h'"},
       "default-src 'self'; script-src 'self' 'sha256-h'", "x"},
      {"placeholders at both ends, adjacent", "style-src 'self'", style + style + "mid" + style, {},
       "style-src 'self' 'nonce-1' 'nonce-2' 'nonce-3'", "12mid3"},
      {"the prefix alone is ordinary text", "style-src 'self'",
       std::string(kPlaceholderPrefix) + "style-" + std::string(kPlaceholderPrefix), {}, "style-src 'self'",
       std::string(kPlaceholderPrefix) + "style-" + std::string(kPlaceholderPrefix)},
      {"a truncated token is ordinary text", "style-src 'self'",
       std::string(kStyleNoncePlaceholder.substr(0, kStyleNoncePlaceholder.size() - 1)), {}, "style-src 'self'",
       std::string(kStyleNoncePlaceholder.substr(0, kStyleNoncePlaceholder.size() - 1))},
      // The document is cut once, at the tokens it held. A nonce that completes the page text
      // around it into a token leaves that text as it is: it is not a placeholder of the page.
      {"page text a nonce completes into a token is served as it is", "script-src 'self'",
       script + script.substr(0, script.size() - 1) + style, {},
       "script-src 'self' 'nonce-1'; style-src 'self' 'nonce-2'",
       "1" + script.substr(0, script.size() - 1) + "2"},
      {"a script nonce does not make a style token out of page text", "style-src 'self'",
       style.substr(0, 34) + script + style.substr(35), {}, "style-src 'self'; script-src 'self' 'nonce-1'",
       style.substr(0, 34) + "1" + style.substr(35)},
  };
  for (const Case& c : cases) {
    CompletedDocument done = completePolicy(c.policy, c.document, c.hashes, counting());
    EXPECT_EQ(done.policy, c.expectedPolicy) << c.name;
    EXPECT_EQ(done.body, c.expectedBody) << c.name;
  }
}

TEST(Policy, EveryResponseGetsFreshNonces) {
  std::string document = "<style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\"></style>";
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    CompletedDocument done = completePolicy("style-src 'self'", document, {});
    // A view into done, valid only until the end of this iteration; the nonce is copied out before
    // it is kept.
    std::string_view body = done.body;
    // Stops the test before the fixed offset below is used on a body that begins differently.
    ASSERT_TRUE(body.starts_with("<style nonce=\"")) << body;
    // The opening text is 14 characters long, so the nonce runs from index 14 up to the next
    // quote.
    std::string nonce(body.substr(14, body.find('"', 14) - 14));
    EXPECT_EQ(done.policy, "style-src 'self' 'nonce-" + nonce + "'");
    // insert reports false in second when the set already holds the value, which here means a
    // nonce was used twice.
    EXPECT_TRUE(seen.insert(nonce).second) << "nonce repeated: " << nonce;
  }
}

TEST(Nonce, DecimalU64WithoutLeadingZeros) {
  // A fault in form may depend on the value drawn, so one sample would prove little.
  for (int i = 0; i < 64; ++i) {
    std::string n = freshNonce();
    ASSERT_FALSE(n.empty());
    // The largest 64-bit value, 18446744073709551615, has 20 digits.
    ASSERT_LE(n.size(), 20u);
    EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos) << n;
    // Zero itself is a valid nonce, so a leading "0" is accepted only when it is the whole text.
    EXPECT_TRUE(n == "0" || n[0] != '0') << n;
    // The round trip also checks the range: twenty nines pass the length and digit checks, but
    // stoull throws out_of_range for them.
    EXPECT_EQ(std::to_string(std::stoull(n)), n);
  }
}

}  // namespace
}  // namespace ovrin::serving
