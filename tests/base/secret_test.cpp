// The secret type: where its text lives, that it is wiped and given back, and that nothing turns
// it into text that could be printed.
#include "base/secret.h"

#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "gtest/gtest.h"
#include "tests/support/process_memory.h"

namespace quarrymint::base {
namespace {

using quarrymint::testing::MappingOf;
using quarrymint::testing::OccurrencesInMemory;
using quarrymint::testing::RandomSecret;

template <typename T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

// A secret is handed on by moving; it never becomes a string, nor text on a stream, by itself.
static_assert(!std::is_copy_constructible_v<Secret> && !std::is_copy_assignable_v<Secret>);
static_assert(std::is_nothrow_move_constructible_v<Secret>);
static_assert(!std::is_convertible_v<Secret, std::string>);
static_assert(!std::is_convertible_v<Secret, std::string_view>);
static_assert(!std::is_convertible_v<Secret, const char*>);
static_assert(!Streamable<Secret>);

bool HasFlag(const std::string& flags, const std::string& flag) {
  return (" " + flags + " ").find(" " + flag + " ") != std::string::npos;
}

TEST(SecretTest, ItsTextLivesInLockedMemoryThatCoreDumpsLeaveOut) {
  const Secret secret("Qm-Secret-Pw-41");
  EXPECT_EQ(secret.view(), "Qm-Secret-Pw-41");
  EXPECT_EQ(std::string(secret.c_str()), "Qm-Secret-Pw-41");
  EXPECT_EQ(secret.size(), 15u);
  const quarrymint::testing::Mapping mapping = MappingOf(secret.c_str());
  ASSERT_TRUE(mapping.found);
  EXPECT_TRUE(HasFlag(mapping.flags, "dd")) << "not left out of dumps: " << mapping.flags;
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer replaces mlock with a call that does nothing; a build without it shows "lo".
#else
  EXPECT_TRUE(HasFlag(mapping.flags, "lo")) << "not locked: " << mapping.flags;
#endif

  // The empty secret holds no memory at all.
  const Secret empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.view(), "");
  EXPECT_EQ(std::string(empty.c_str()), "");
  EXPECT_TRUE(Secret("").empty());
}

TEST(SecretTest, ATextTakenOverIsWipedToItsWholeCapacity) {
  for (const size_t size : {size_t{7}, size_t{300}}) {  // within the string itself, and on the heap
    SCOPED_TRACE(size);
    std::string text(size, 'k');
    text.reserve(size + 50);
    const char* buffer = text.data();
    const size_t capacity = text.capacity();
    const Secret secret(std::move(text));
    EXPECT_EQ(secret.view(), std::string(size, 'k'));
    EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move): the wipe leaves it so
    EXPECT_EQ(text.data(), buffer);
    EXPECT_EQ(std::string_view(buffer, capacity), std::string(capacity, '\0'));
  }
}

TEST(SecretTest, MovingHandsTheMemoryOnAndReplacingOrDestroyingGivesItBack) {
  Secret first = RandomSecret(40);
  const std::string_view text = first.view();
  const char* memory = first.c_str();

  Secret second(std::move(first));
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(second.c_str(), memory);
  // One copy only, the secret's own; a copy on the heap would be found.
  EXPECT_EQ(OccurrencesInMemory(text, memory), 0);
  {
    const std::string leak(text);
    EXPECT_EQ(OccurrencesInMemory(text, memory), 1);
  }

  Secret copy = second.Duplicate();
  EXPECT_EQ(copy.view(), second.view());
  EXPECT_NE(copy.c_str(), second.c_str());
  copy.clear();
  EXPECT_TRUE(copy.empty());

  second = Secret("another");
  // The pages that held the text are no longer part of the process.
  EXPECT_FALSE(MappingOf(memory).found);
  const char* another = second.c_str();
  { const Secret gone(std::move(second)); }
  EXPECT_FALSE(MappingOf(another).found);
}

TEST(SecretTest, OfSizeGivesZerosToWriteIntoAndWipeWipesAnyString) {
  Secret made = Secret::OfSize(4);
  EXPECT_EQ(made.view(), std::string(4, '\0'));
  made.data()[0] = 'x';
  EXPECT_EQ(made.view(), std::string("x\0\0\0", 4));
  EXPECT_TRUE(Secret::OfSize(0).empty());

  std::string text = "short";
  const char* buffer = text.data();
  Wipe(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(std::string_view(buffer, 5), std::string(5, '\0'));
}

}  // namespace
}  // namespace quarrymint::base
