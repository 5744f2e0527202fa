#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/site/HostPath.h"

namespace lumvane {
namespace {

struct SiteCase {
    const char* url;
    std::optional<std::string> expected;
};

std::ostream& operator<<(std::ostream& os, const SiteCase& c) {
    return os << c.url;
}

class SiteDomainNameTest : public ::testing::TestWithParam<SiteCase> {};

TEST_P(SiteDomainNameTest, ReducesHostToSiteDomain) {
    const SiteCase& c = GetParam();
    EXPECT_EQ(siteDomainName(c.url), c.expected) << "url: " << c.url;
}

const SiteCase kCases[] = {
    // No host, empty host.
    {"mailto:someone@example.com", std::nullopt},
    {"example.com", std::nullopt},
    {"/just/a/path", std::nullopt},
    {"", std::nullopt},
    {"http://", ""},
    {"http:///path", ""},
    {"http://user:pw@:8080/", ""},
    // Dotted IPv4 addresses stay whole; near misses are names.
    {"http://192.168.1.20/", "192.168.1.20"},
    {"http://0.0.0.0", "0.0.0.0"},
    {"https://255.255.255.255:443/x", "255.255.255.255"},
    {"http://192.168.01.20/", "01.20"},
    {"http://256.1.1.1/", "1.1"},
    {"http://1.2.3.4.5/", "4.5"},
    {"http://1.2.3/", "2.3"},
    {"http://1.2.3.4./", "4."},
    {"http://01.2.3.4/", "3.4"},
    {"http://1000.2.3.4/", "3.4"},
    // A single name, an IPv6 literal.
    {"http://localhost:8080/", "localhost"},
    {"http://[::1]:8080/", "::1"},
    {"http://[fe80::1]/", "fe80::1"},
    {"http://[::ffff:10.0.0.1]/", "::ffff:10.0.0.1"},
    // Fewer than three labels: no lookup.
    {"https://co.uk/", "co.uk"},
    {"https://b.co.uk/", "b.co.uk"},
    // One label in front of the longest root domain.
    {"https://a.b.co.uk/", "b.co.uk"},
    {"https://a.b.c.d.e.co.uk/", "e.co.uk"},
    {"https://a.b.school.za/", "b.school.za"},
    {"https://a.kzn.school.za/", "a.kzn.school.za"},
    {"https://a.b.kzn.school.za/", "b.kzn.school.za"},
    {"https://x.y.om.bz/", "y.om.bz"},
    {"https://www.mysite.blogspot.com/", "mysite.blogspot.com"},
    {"https://www.store.myshopify.com/", "store.myshopify.com"},
    // No key: the last two labels. One-label keys never decide.
    {"https://a.b.c/", "b.c"},
    {"https://a.b.c.d/", "c.d"},
    {"https://a.b.ac/", "b.ac"},
    {"https://www.example.com/", "example.com"},
    {"https://deep.www.example.com/", "example.com"},
    // Empty labels, trailing dot, capitals: no normalisation.
    {"https://a..b.c/", "b.c"},
    {"https://a.b.c./", "c."},
    {"https://A.B.CO.UK/", "CO.UK"},
    {"https://a.b.Co.uk/", "Co.uk"},
    {"https://a.b.co.uk./", "uk."},
    {"https://.a.b/", "a.b"},
    {"https://../", "."},
    // Only the host counts: user, password, port, path, query and fragment are ignored.
    {"https://user:secret@a.b.co.uk:8443/path?q=x.y.z#frag", "b.co.uk"},
    {"https://a.b.co.uk?q=1", "b.co.uk"},
    {"https://a.b.co.uk#f", "b.co.uk"},
    {"//a.b.co.uk/path", "b.co.uk"},
    {"ftp://files.example.org", "example.org"},
    // The host a browser would connect to, not one hidden in the userinfo or path.
    {"https://good.com@evil.example.net/", "example.net"},
    {"https://a@b@evil.example.net/", "example.net"},
    {"https://evil.example.net\\@good.com/", "example.net"},
    {"https://evil.example.net/@good.com/", "example.net"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SiteDomainNameTest, ::testing::ValuesIn(kCases));

TEST(SiteDomainNameOfHost, LongHostsOfManyLabelsStayCheap) {
    // A megabyte of labels: the result is still the last two (or the key plus one label).
    std::string host;
    for (int i = 0; i < 200000; ++i) {
        host += "a.";
    }
    EXPECT_EQ(siteDomainNameOfHost(host + "b.c"), "b.c");
    EXPECT_EQ(siteDomainNameOfHost(host + "x.co.uk"), "x.co.uk");
    EXPECT_EQ(siteDomainNameOfHost(std::string(100000, '.')), ".");
    EXPECT_EQ(siteDomainName("https://" + host + "x.kzn.school.za/"), "x.kzn.school.za");
}

TEST(IsDottedIPv4, AcceptsOnlyFourPlainOctets) {
    for (const char* yes : {"0.0.0.0", "1.2.3.4", "10.0.0.1", "199.200.249.255", "9.99.100.255"}) {
        EXPECT_TRUE(isDottedIPv4(yes)) << yes;
    }
    for (const char* no : {"", "1.2.3", "1.2.3.4.", ".1.2.3.4", "1..2.3", "1.2.3.256", "1.2.3.04",
                           "00.1.2.3", "1.2.3.4 ", " 1.2.3.4", "1.2.3.4\n", "a.b.c.d", "1.2.3.-4",
                           "1.2.3.+4", "1.2.3.1000", "1.2.3.4.5", "\xd9\xa1.2.3.4"}) {
        EXPECT_FALSE(isDottedIPv4(no)) << no;
    }
}

}  // namespace
}  // namespace lumvane
