// Deleting singly linked chains of owned nodes.
//
// Where each node owns the next through a plain pointer member, letting the
// destructor delete its successor would recurse once per node, and a long
// chain (a query of many selectors, a long undo history, a database of many
// blocks) could exhaust the stack. DeleteChain walks the chain instead.
#ifndef OSTRAVUE_CHAIN_H
#define OSTRAVUE_CHAIN_H

// Deletes head and every node after it through the member link, one at a
// time: each node's link is cut before it is deleted, so its destructor sees
// no successor. REQUIRES: the chain has no cycle and nothing else owns its
// nodes.
template <class Node>
void DeleteChain(Node *head, Node *Node::*link) {
  while (head) {
    Node *rest = head->*link;
    head->*link = nullptr;
    delete head;
    head = rest;
  }
}

#endif
