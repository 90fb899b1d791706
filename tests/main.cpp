// Test entry: takes the user's locale like the window does, so that a German
// locale (LANG=de_DE.UTF-8) catches number formatting that depends on it.
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
