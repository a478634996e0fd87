// The list container, the plain list and the fixed-size allocator.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qsh32/core/sshadt.h"
#include "qsh32/core/sshdllist.h"
#include "qsh32/core/sshfastalloc.h"

namespace {

// Drives a handle-based list, a cursor-based list and a fixed-size block allocator through their
// calls and compares what comes back with fixed results. The lists are given pointers to items
// owned by the test, so the items must stay in place while a list holds them. Ids and Walk flatten
// a list into a vector of ints, which lets one comparison check both order and content. An item's
// id is its array position and is independent of the sort key, so a test can tell items with equal
// keys apart.
struct Item {
  int key;
  int id;
};

std::vector<int> Ids(SshADTContainer list) {
  std::vector<int> ids;
  // An empty list gives SSH_ADT_INVALID at once, so the result is then an empty vector.
  for (SshADTHandle h = ssh_adt_enumerate_start(list); h != SSH_ADT_INVALID;
       h = ssh_adt_enumerate_next(list, h))
    ids.push_back(static_cast<Item*>(ssh_adt_get(list, h))->id);
  return ids;
}

// Three-way by key; the context says the direction (+1 or -1).
int CompareKeys(const void* a, const void* b, void* context) {
  // Read through the pointer at each comparison, so the int must live as long as the list may
  // sort.
  const int dir = *static_cast<int*>(context);
  const int ka = static_cast<const Item*>(a)->key, kb = static_cast<const Item*>(b)->key;
  // The difference of the two tests is -1, 0 or 1 and can't overflow as ka - kb could. Keys 3 and
  // 1 give 1, or -1 when dir is -1, and equal keys give 0 in both directions.
  return dir * ((ka > kb) - (ka < kb));
}

struct DestroyLog {
  std::vector<int> ids;
  std::vector<size_t> sizes_seen;  // the list's size during each call
  // Filled in after the list is created, because creation already needs the address of this log.
  // It must be set before the first object is destroyed, since DestroyItem asks it for the size.
  SshADTContainer list = nullptr;
};

void DestroyItem(void* object, void* context) {
  auto* log = static_cast<DestroyLog*>(context);
  log->ids.push_back(static_cast<Item*>(object)->id);
  log->sizes_seen.push_back(ssh_adt_num_objects(log->list));
}

TEST(AdtListTest, InsertAtEitherEndAndDetachFromEither) {
  Item items[4] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}};
  SshADTContainer list = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, nullptr, nullptr);
  ssh_adt_insert_to(list, SSH_ADT_END, &items[1]);
  ssh_adt_insert_to(list, SSH_ADT_END, &items[2]);
  // Goes in front of items 1 and 2, which are already there; the plain insert that follows puts
  // item 3 last.
  ssh_adt_insert_to(list, SSH_ADT_BEGINNING, &items[0]);
  ssh_adt_insert(list, &items[3]);
  EXPECT_EQ(Ids(list), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ssh_adt_num_objects(list), 4u);
  EXPECT_EQ(ssh_adt_detach_from(list, SSH_ADT_END), &items[3]);
  EXPECT_EQ(ssh_adt_detach_from(list, SSH_ADT_BEGINNING), &items[0]);
  EXPECT_EQ(Ids(list), (std::vector<int>{1, 2}));
  EXPECT_EQ(ssh_adt_detach_object(list, &items[2]), &items[2]);
  EXPECT_EQ(ssh_adt_detach_object(list, &items[2]), nullptr);  // no longer there
  // Only item 1 is left, so the handles to the beginning and to the end must be the same.
  SshADTHandle h = ssh_adt_get_handle_to_location(list, SSH_ADT_BEGINNING);
  EXPECT_EQ(h, ssh_adt_get_handle_to_location(list, SSH_ADT_END));
  EXPECT_EQ(ssh_adt_detach(list, h), &items[1]);
  EXPECT_EQ(ssh_adt_num_objects(list), 0u);
  EXPECT_EQ(ssh_adt_get_handle_to_location(list, SSH_ADT_END), SSH_ADT_INVALID);
  EXPECT_EQ(ssh_adt_detach_from(list, SSH_ADT_BEGINNING), nullptr);
  EXPECT_EQ(ssh_adt_enumerate_start(list), SSH_ADT_INVALID);
  ssh_adt_destroy(list);
}

struct SortCase {
  const char* name;
  int direction;
  std::vector<int> expected_ids;
};
// Prints as its name in failures.
void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

class AdtSortTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(AdtSortTest, SortIsStableAndUsesTheCompareContext) {
  // A local copy, as the list takes the context by pointer; it has to outlive the sort.
  int direction = GetParam().direction;
  // Each key occurs twice, to show stability. Key 1 belongs to ids 1 and 3, key 2 to 2 and 5, key
  // 3 to 0 and 4. Descending order therefore expects 0, 4, 2, 5, 1, 3: the keys are reversed, but
  // each pair stays in insertion order.
  std::vector<Item> items = {{3, 0}, {1, 1}, {2, 2}, {1, 3}, {3, 4}, {2, 5}};
  SshADTContainer list = ssh_adt_create_generic(SSH_ADT_LIST, CompareKeys, nullptr, &direction);
  for (auto& item : items) ssh_adt_insert(list, &item);
  ssh_adt_list_sort(list);
  EXPECT_EQ(Ids(list), GetParam().expected_ids);
  // Ends are right after relinking.
  EXPECT_EQ(static_cast<Item*>(ssh_adt_detach_from(list, SSH_ADT_END))->id,
            GetParam().expected_ids.back());
  ssh_adt_destroy(list);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdtSortTest,
                         ::testing::Values(SortCase{"ascending", 1, {1, 3, 2, 5, 0, 4}},
                                           SortCase{"descending", -1, {0, 4, 2, 5, 1, 3}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AdtListTest, SortWithoutCompareKeepsInsertionOrder) {
  // Sorting by key would give ids 1, 2, 0, so an unchanged 0, 1, 2 shows that nothing was moved.
  std::vector<Item> items = {{3, 0}, {1, 1}, {2, 2}};
  SshADTContainer list = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, nullptr, nullptr);
  for (auto& item : items) ssh_adt_insert(list, &item);
  ssh_adt_list_sort(list);
  EXPECT_EQ(Ids(list), (std::vector<int>{0, 1, 2}));
  ssh_adt_destroy(list);
}

TEST(AdtListTest, DestroyCallbackRunsOnceForEveryObjectTheListDiscards) {
  std::vector<Item> items = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}};
  DestroyLog log;
  SshADTContainer list = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, DestroyItem, &log);
  log.list = list;
  for (auto& item : items) ssh_adt_insert(list, &item);
  ssh_adt_detach_object(list, &items[1]);  // the caller's again: not destroyed
  ssh_adt_delete(list, ssh_adt_get_handle_to(list, &items[3]));
  EXPECT_EQ(log.ids, (std::vector<int>{3}));
  // Clearing discards the three remaining objects from front to back and leaves a list that can be
  // filled again.
  ssh_adt_clear(list);
  EXPECT_EQ(log.ids, (std::vector<int>{3, 0, 2, 4}));
  EXPECT_EQ(ssh_adt_num_objects(list), 0u);
  // The item detached earlier goes back in, so that destroying the list has one object to discard.
  // The sizes seen over the test are 3 after the delete, 2, 1, 0 during the clear, and 0 here.
  ssh_adt_insert(list, &items[1]);
  ssh_adt_destroy(list);
  EXPECT_EQ(log.ids, (std::vector<int>{3, 0, 2, 4, 1}));
  // Each object had left the list when its callback ran.
  EXPECT_EQ(log.sizes_seen, (std::vector<size_t>{3, 2, 1, 0, 0}));
}

// ---------------------------------------------------------------------------

std::vector<int> Walk(SshDlList list) {
  std::vector<int> out;
  // Uses the list's own cursor and leaves it past the last item, so a caller must rewind before
  // stepping again.
  for (ssh_dllist_rewind(list); ssh_dllist_is_current_valid(list); ssh_dllist_fw(list, 1))
    out.push_back(*static_cast<int*>(ssh_dllist_current(list)));
  return out;
}

TEST(DlListTest, AddAtHeadOrEndAndWalk) {
  int v[4] = {0, 1, 2, 3};
  SshDlList list = ssh_dllist_allocate();
  EXPECT_TRUE(Walk(list).empty());
  EXPECT_EQ(ssh_dllist_add_item(list, &v[1], SSH_DLLIST_END), SSH_DLLIST_OK);
  // Positions are also accepted as bare numbers: 1 adds at the end and, on the next line, 0 adds
  // at the head.
  ssh_dllist_add_item(list, &v[2], static_cast<SshDlListAddPosition>(1));
  ssh_dllist_add_item(list, &v[0], static_cast<SshDlListAddPosition>(0));
  ssh_dllist_add_item(list, &v[3], SSH_DLLIST_END);
  EXPECT_EQ(Walk(list), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ssh_dllist_length(list), 4u);
  EXPECT_FALSE(ssh_dllist_is_current_valid(list));
  EXPECT_EQ(ssh_dllist_current(list), nullptr);
  ssh_dllist_free(list);  // the items are the caller's
}

TEST(DlListTest, StepsAndDeletingTheCurrentItem) {
  int v[4] = {0, 1, 2, 3};
  SshDlList list = ssh_dllist_allocate();
  for (int& x : v) ssh_dllist_add_item(list, &x, SSH_DLLIST_END);
  ssh_dllist_rewind(list);
  EXPECT_EQ(ssh_dllist_fw(list, 2), 2u);
  EXPECT_EQ(ssh_dllist_current(list), &v[2]);
  // Deleting returns the item and moves the cursor to its successor, here from 2 to 3. Deleting
  // the last item leaves no current one, and a further delete returns null.
  EXPECT_EQ(ssh_dllist_delete_current(list), &v[2]);
  EXPECT_EQ(ssh_dllist_current(list), &v[3]);
  EXPECT_EQ(ssh_dllist_delete_current(list), &v[3]);
  EXPECT_FALSE(ssh_dllist_is_current_valid(list));
  EXPECT_EQ(ssh_dllist_delete_current(list), nullptr);
  EXPECT_EQ(Walk(list), (std::vector<int>{0, 1}));
  ssh_dllist_rewind(list);
  // Items 0 and 1 remain: one step reaches item 1, the second leaves the list, and the other three
  // have nowhere to go.
  EXPECT_EQ(ssh_dllist_fw(list, 5), 2u);  // the step off the end counts
  EXPECT_EQ(ssh_dllist_fw(list, 1), 0u);
  ssh_dllist_rewind(list);
  EXPECT_EQ(ssh_dllist_delete_current(list), &v[0]);
  EXPECT_EQ(Walk(list), (std::vector<int>{1}));
  EXPECT_EQ(ssh_dllist_length(list), 1u);
  ssh_dllist_free(list);
}

// ---------------------------------------------------------------------------

struct AllocCase {
  size_t block_size;
  size_t per_chunk;
};

class FastallocTest : public ::testing::TestWithParam<AllocCase> {};

TEST_P(FastallocTest, BlocksAreAlignedSeparateAndRecycled) {
  const AllocCase c = GetParam();
  SshFastMemoryAllocator a = ssh_fastalloc_initialize(c.block_size, c.per_chunk);
  // With 4 blocks per chunk this makes 13, one more than three chunks hold.
  const size_t count = 3 * c.per_chunk + 1;  // several chunks
  std::vector<unsigned char*> blocks;
  for (size_t i = 0; i < count; i++) {
    auto* b = static_cast<unsigned char*>(ssh_fastalloc_alloc(a));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u);
    // Fills the whole block with its index, so an overlap with a later block shows up in the
    // read-back. The counts stay far below 256, so no two blocks share a value.
    std::memset(b, static_cast<int>(i & 0xff), c.block_size);
    blocks.push_back(b);
  }
  EXPECT_EQ(std::set<unsigned char*>(blocks.begin(), blocks.end()).size(), count);
  for (size_t i = 0; i < count; i++)  // no block overwrote another
    for (size_t j = 0; j < c.block_size; j++) ASSERT_EQ(blocks[i][j], i & 0xff);
  EXPECT_EQ(ssh_fastalloc_blocks_in_use(a), count);
  std::set<unsigned char*> freed;
  // Frees every other block, 7 of 13 in the 24x4 case, so freed blocks lie between ones still in
  // use.
  for (size_t i = 0; i < count; i += 2) {
    ssh_fastalloc_free(a, blocks[i]);
    freed.insert(blocks[i]);
  }
  EXPECT_EQ(ssh_fastalloc_blocks_in_use(a), count - freed.size());
  // As many allocations as there were frees must all be served from the freed blocks, not from new
  // memory.
  for (size_t i = 0; i < freed.size(); i++)
    EXPECT_EQ(freed.count(static_cast<unsigned char*>(ssh_fastalloc_alloc(a))), 1u);
  EXPECT_EQ(ssh_fastalloc_blocks_in_use(a), count);
  ssh_fastalloc_uninitialize(a);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FastallocTest,
                         ::testing::Values(AllocCase{1, 1}, AllocCase{24, 4}, AllocCase{100, 3},
                                           AllocCase{4096, 2}),
                         [](const auto& info) {
                           // Test names may not contain punctuation, so the sizes are joined by a
                           // letter, as in 24x4.
                           return std::to_string(info.param.block_size) + "x" +
                                  std::to_string(info.param.per_chunk);
                         });

}  // namespace
