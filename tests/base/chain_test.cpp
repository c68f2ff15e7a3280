#include "base/chain.h"

#include <gtest/gtest.h>

namespace {

// A node that, like the chains of the library, owns its successor and would
// delete it recursively if its link were still set.
struct Node {
  explicit Node(int *count) : deleted(count) {}
  ~Node() {
    ++*deleted;
    delete next;  // a no-op under DeleteChain, which cuts the link first
  }
  Node *next = nullptr;
  int *deleted;
};

TEST(DeleteChain, DeletesEveryNodeWithoutRecursing) {
  for (int length : {0, 1, 2, 1000000}) {
    SCOPED_TRACE(length);
    int deleted = 0;
    Node *head = nullptr;
    for (int i = 0; i < length; ++i) {
      Node *n = new Node(&deleted);
      n->next = head;
      head = n;
    }
    // A million nodes deleted recursively would overflow the stack.
    DeleteChain(head, &Node::next);
    EXPECT_EQ(deleted, length);
  }
}

}  // namespace
