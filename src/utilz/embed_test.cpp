#include "utilz/embed.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "utilz/file.h"

// This test's own source, twice: as one file is, and packed right after it.
BV_EMBED_FILE(bvEmbedTestAligned, BV_EMBED_TEST_PATH);
BV_EMBED_FILE_PACKED(bvEmbedTestPacked, BV_EMBED_TEST_PATH);

namespace utilz {
namespace {

TEST(Embed, TheFileByteForByteInEitherForm) {
  const auto file = ReadFile(BV_EMBED_TEST_PATH);
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  const std::string_view aligned = Embedded(bvEmbedTestAlignedBegin, bvEmbedTestAlignedEnd);
  const std::string_view packed = Embedded(bvEmbedTestPackedBegin, bvEmbedTestPackedEnd);
  EXPECT_EQ(aligned, *file);
  EXPECT_EQ(packed, *file);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.data()) % 16, 0u);
  EXPECT_EQ(aligned.data()[aligned.size()], '\0');
  // Packed: no NUL byte and no padding between the two.
  EXPECT_EQ(packed.data(), aligned.data() + aligned.size() + 1);
}

}  // namespace
}  // namespace utilz
