/* Circular doubly linked lists. */
#ifndef _HK_LINUX_LIST_H
#define _HK_LINUX_LIST_H

#include <linux/types.h>
#include <linux/kernel.h>

/* An empty list is a head whose two links point to itself, so no link in a list is ever NULL. */
#define LIST_HEAD_INIT(name) { &(name), &(name) }
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

static inline void INIT_LIST_HEAD(struct list_head *list)
{
	list->next = list;
	list->prev = list;
}

/* prev and next must be neighbours; in an empty list both are the head. */
static inline void __list_link(struct list_head *item, struct list_head *prev,
			       struct list_head *next)
{
	next->prev = item;
	item->next = next;
	item->prev = prev;
	prev->next = item;
}

/* Inserts right after the head, so the newest entry is visited first. */
static inline void list_add(struct list_head *item, struct list_head *head)
{
	__list_link(item, head, head->next);
}

/* Inserts before the head, which is the end of the circle, so entries are visited in the order
   added. */
static inline void list_add_tail(struct list_head *item, struct list_head *head)
{
	__list_link(item, head->prev, head);
}

static inline void list_del(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	entry->prev->next = entry->next;
	/* Poison the links, as the kernel does, so reuse is noticed. */
	entry->next = (struct list_head *)0x100;
	entry->prev = (struct list_head *)0x122;
}

/* Leaves the entry as an empty list of its own, so list_empty on it is true and it can be deleted
   again without harm. */
static inline void list_del_init(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	entry->prev->next = entry->next;
	INIT_LIST_HEAD(entry);
}

static inline int list_empty(const struct list_head *head)
{
	return head->next == head;
}

#define list_entry(ptr, type, member) container_of(ptr, type, member)
/* Needs a non-empty list. On an empty one it treats the head itself as an entry. */
#define list_first_entry(ptr, type, member) list_entry((ptr)->next, type, member)
#define list_last_entry(ptr, type, member) list_entry((ptr)->prev, type, member)
#define list_first_entry_or_null(ptr, type, member) \
	(list_empty(ptr) ? NULL : list_first_entry(ptr, type, member))
#define list_next_entry(pos, member) \
	list_entry((pos)->member.next, __typeof__(*(pos)), member)

#define list_for_each(pos, head) \
	for (pos = (head)->next; pos != (head); pos = pos->next)
/* The body must not delete pos, whose next link drives the loop. After a full pass pos is not a
   real entry. */
#define list_for_each_entry(pos, head, member) \
	for (pos = list_first_entry(head, __typeof__(*pos), member); \
	     &pos->member != (head); pos = list_next_entry(pos, member))
/* n is fetched before the body runs, so the body may delete or free pos, but not n. */
#define list_for_each_entry_safe(pos, n, head, member) \
	for (pos = list_first_entry(head, __typeof__(*pos), member), \
	     n = list_next_entry(pos, member); \
	     &pos->member != (head); pos = n, n = list_next_entry(n, member))

#endif
