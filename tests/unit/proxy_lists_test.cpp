#include "base/proxy_lists.h"

#include <gtest/gtest.h>

namespace zul {
namespace {

TEST(proxy_lists, split_url_gives_lower_case_scheme_and_host) {
  struct row {
    const char* url;
    const char* scheme;
    const char* host;
  };
  for (const row& r :
       {row{"https://Updates.Example:8443/ZUL/VERSION.txt", "https", "updates.example"},
        row{"HTTP://127.0.0.1/ZUL/", "http", "127.0.0.1"},
        row{"http://user:secret@host.example/ZUL/", "http", "host.example"},
        row{"http://[::1]:8080/ZUL/", "http", "[::1]"},
        row{"http://plainhost", "http", "plainhost"}, row{"no scheme at all", "", ""}}) {
    const url_parts parts = split_url(r.url);
    EXPECT_EQ(parts.scheme, r.scheme) << r.url;
    EXPECT_EQ(parts.host, r.host) << r.url;
  }
}

TEST(proxy_lists, proxy_from_list_picks_the_entry_for_the_scheme) {
  struct row {
    const char* list;
    const char* scheme;
    const char* proxy;
  };
  for (const row& r :
       {row{"proxy.example:3128", "https", "proxy.example:3128"},
        row{"http=web.example:80;https=secure.example:443", "https", "secure.example:443"},
        row{"http=web.example:80;https=secure.example:443", "http", "web.example:80"},
        row{"HTTPS=secure.example:443", "https", "secure.example:443"},
        // A scheme the list leaves out goes direct.
        row{"http=web.example:80", "https", ""},
        row{"ftp=files.example:21 all.example:8080", "http", "all.example:8080"},
        row{"first.example:1;second.example:2", "http", "first.example:1"}, row{" ; ", "http", ""},
        row{"", "http", ""}}) {
    EXPECT_EQ(proxy_from_list(r.list, r.scheme), r.proxy) << r.list << " for " << r.scheme;
  }
}

TEST(proxy_lists, bypasses_proxy_matches_patterns_and_local_names) {
  struct row {
    const char* list;
    const char* host;
    bool bypassed;
  };
  for (const row& r :
       {row{"<local>", "intranet", true}, row{"<local>", "updates.example", false},
        row{"<LOCAL>;*.example", "updates.example", true}, row{"*.example", "example", false},
        row{"*.Corp.Example", "build.corp.example", true}, row{"127.0.0.*", "127.0.0.1", true},
        row{"127.0.0.*", "127.0.1.1", false}, row{"updates.example", "updates.example.evil", false},
        row{"*", "anything", true}, row{"a*c*e", "abcde", true}, row{"a*c*e", "abcdf", false},
        row{"other.example updates.example", "updates.example", true},
        row{"", "updates.example", false}}) {
    EXPECT_EQ(bypasses_proxy(r.list, r.host), r.bypassed) << r.list << " for " << r.host;
  }
}

}  // namespace
}  // namespace zul
