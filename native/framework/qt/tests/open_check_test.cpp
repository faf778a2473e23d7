#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kavro/qt/desktop_plugins.hpp"

namespace kavro::qt {
namespace {

TEST(ShellOpen, TheLogNamesSchemeAndHostOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://kavro.example/private/path?token=secret#x", "https://kavro.example"},
      {"HTTP://User:pass@Example.COM:8080/a", "http://example.com"},
      {"mailto:someone@example.com?subject=hi", "mailto: address"},
      {"tel:+79990001122", "tel: address"},
      {"/home/alice/secret report.pdf", "a file"},
      {"javascript:alert(document.cookie)", "javascript: address"},
      {"not a link at all", "an unreadable address"},
      {"", "an unreadable address"},
  };
  for (const auto& [target, logged] : cases) EXPECT_EQ(link_origin(target), logged) << target;
}

TEST(ShellOpen, OnlyWebMailPhoneAndExistingFiles) {
  auto file = std::filesystem::temp_directory_path() / "kavro-open-check.txt";
  std::ofstream(file) << "x";
  struct Case {
    std::string target;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://kavro.example/path?q=1", true},
      {"http://127.0.0.1:8790/", true},
      {"mailto:someone@example.com", true},
      {"tel:+79990001122", true},
      {file.string(), true},
      {"HTTPS://EXAMPLE.COM", true},
      {"file:///etc/passwd", false},
      {"smb://server/share", false},
      {"javascript:alert(1)", false},
      {"ms-settings:privacy", false},
      {"https://", false},
      {"/no/such/file", false},
      {"relative/path.txt", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_openable(c.target).ok(), c.allowed) << c.target;
  }
  std::filesystem::remove(file);
}

TEST(ShellOpen, MailLinksNeverNameAnAttachment) {
  struct Case {
    std::string target;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"mailto:someone@example.com?subject=Hi&body=See%20you", true},
      {"mailto:attach@example.com", true},  // an address, not a parameter
      {"mailto:someone@example.com?subject=attachments", true},
      {"mailto:someone@example.com?attach=/etc/passwd", false},
      {"mailto:someone@example.com?subject=x&attach=/home/u/.ssh/id_ed25519", false},
      {"MAILTO:someone@example.com?ATTACH=/etc/passwd", false},
      {"mailto:someone@example.com?Attachment=C:/Users/u/secret.txt", false},
      {"mailto:someone@example.com?%61ttach=/etc/passwd", false},
      {"mailto:someone@example.com?%2561ttach=/etc/passwd", false},
      {"mailto:someone@example.com%3Fattach=/etc/passwd", false},
      {"mailto:someone@example.com?subject=x;attach=/etc/passwd", false},
      {"mailto:someone@example.com?subject=x&%20attach=/etc/passwd", false},
      {"mailto:someone@example.com?subject=x&+attach=/etc/passwd", false},
      {"mailto:someone@example.com?subject=x&%2B%2Battach=/etc/passwd", false},
      {"mailto:someone@example.com?subject=x&\u00A0attach=/etc/passwd", false},
      {"mailto:someone@example.com?subject=x&%C2%A0attach=/etc/passwd", false},
      {"mailto:someone@example.com?subject=x&%E2%80%83attach=/etc/passwd", false},  // em space
      {"mailto:someone@example.com?subject=x&%E2%80%8Battach=/etc/passwd", false},  // zero width
      {"mailto:someone@example.com?subject=x&%09%0Aattach=/etc/passwd", false},
      {"mailto:someone@example.com?subject=x+attach", true},  // a word of the subject
  };
  for (const auto& c : cases) {
    const auto r = check_openable(c.target);
    EXPECT_EQ(r.ok(), c.allowed) << c.target;
    if (!c.allowed) {
      EXPECT_NE(r.error().find("may not attach files"), std::string::npos) << c.target;
    }
  }
}

}  // namespace
}  // namespace kavro::qt
