// V4L2 file handles and events, as 5.10's drivers/media/v4l2-core/
// v4l2-fh.c and v4l2-event.c (and v4l2-subdev.c v4l2_subdev_notify_event()).
// The event lists of a handle are guarded by its node's fh_lock, taken
// with interrupts saved, so events may be queued from a hard interrupt.
#include <cstddef>
#include <cstring>

#include <mutex>

#include "media/media.h"
#include "internal.h"

extern "C" {
#include <linux/atomic.h>
#include <linux/bug.h>
#include <linux/errno.h>
#include <linux/ktime.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/wait.h>
#include <media/v4l2-dev.h>
#include <media/v4l2-device.h>
#include <media/v4l2-event.h>
#include <media/v4l2-fh.h>
#include <media/v4l2-subdev.h>
}

namespace {

// Delivers events to the file handles subscribed to them and keeps the per-priority counts of open
// handles. Each subscription owns a fixed ring of slots; queueing fills a slot and links it into
// the handle's available list, which keeps arrival order across subscriptions, and dequeuing
// copies the head out and advances its ring. A handle goes through v4l2_fh_init, v4l2_fh_add,
// v4l2_fh_del and v4l2_fh_exit in that order. subscribe_lock is taken outside fh_lock, so add and
// del callbacks run without the spinlock. Ring offsets count from the oldest slot: with 4 slots
// and first at 3, offset 2 is index 1.
unsigned sev_pos(const struct v4l2_subscribed_event* sev, unsigned idx) {
  idx += sev->first;
  return idx >= sev->elems ? idx - sev->elems : idx;
}

// With fh_lock held.
struct v4l2_subscribed_event* subscribed(struct v4l2_fh* fh, u32 type, u32 id) {
  struct list_head* pos;
  for (pos = fh->subscribed.next; pos != &fh->subscribed; pos = pos->next) {
    auto* sev = list_entry(pos, struct v4l2_subscribed_event, list);
    if (sev->type == type && sev->id == id) return sev;
  }
  return nullptr;
}

// v4l2-event.c __v4l2_event_queue_fh(), with fh_lock held.
void queue_fh(struct v4l2_fh* fh, const struct v4l2_event* ev, u64 ts) {
  // A handle without a matching subscription is left before its sequence moves, so the numbers
  // count only events meant for that handle.
  struct v4l2_subscribed_event* sev = subscribed(fh, ev->type, ev->id);
  if (!sev) return;
  // This advances even when an older event is dropped below, so a reader can notice the loss as a
  // gap in the numbers.
  fh->sequence++;
  bool copy_payload = true;
  if (sev->in_use == sev->elems) {
    // Full: the oldest goes.
    struct v4l2_kevent* kev = sev->events + sev_pos(sev, 0);
    list_del(&kev->list);
    sev->in_use--;
    // kev still points at the dropped slot, whose contents stay intact for the callbacks below
    // until the slot is filled again.
    sev->first = sev_pos(sev, 1);
    fh->navailable--;
    if (sev->elems == 1) {
      // With a single slot, the dropped slot is also the one about to be filled. replace has
      // already combined both payloads in it, so copying ev's payload afterwards would wipe out
      // the result.
      if (sev->ops && sev->ops->replace) {
        sev->ops->replace(&kev->event, ev);
        copy_payload = false;
      }
    } else if (sev->ops && sev->ops->merge) {
      // first has moved on, so offset 0 is now the oldest surviving event, and merge folds the
      // dropped one into it.
      struct v4l2_kevent* second_oldest = sev->events + sev_pos(sev, 0);
      sev->ops->merge(&kev->event, &second_oldest->event);
    }
  }
  // The next free slot lies in_use places after the oldest. In a full ring of 4 with first at 0,
  // the drop leaves first at 1 and in_use at 3, which wraps to index 0, the slot just vacated.
  struct v4l2_kevent* kev = sev->events + sev_pos(sev, sev->in_use);
  kev->event.type = ev->type;
  if (copy_payload) kev->event.u = ev->u;
  kev->event.id = ev->id;
  kev->ts = ts;
  kev->event.sequence = fh->sequence;
  sev->in_use++;
  list_add_tail(&kev->list, &fh->available);
  fh->navailable++;
  wake_up_all(&fh->wait);
}

// v4l2-event.c __v4l2_event_unsubscribe(), with fh_lock held.
void unsubscribe_locked(struct v4l2_subscribed_event* sev) {
  // Pending events must leave the handle's available list here, because their slots are part of
  // the subscription's own allocation. The callers free that allocation once fh_lock is released.
  struct v4l2_fh* fh = sev->fh;
  for (unsigned i = 0; i < sev->in_use; i++) {
    list_del(&sev->events[sev_pos(sev, i)].list);
    fh->navailable--;
  }
  list_del(&sev->list);
}

// Takes the oldest event without waiting, or returns -ENOENT when there is none. The copy is made
// under fh_lock because the slot may be refilled as soon as it is given back.
int dequeue_now(struct v4l2_fh* fh, struct v4l2_event* event) {
  unsigned long flags;
  spin_lock_irqsave(&fh->vdev->fh_lock, flags);
  if (list_empty(&fh->available)) {
    spin_unlock_irqrestore(&fh->vdev->fh_lock, flags);
    return -ENOENT;
  }
  WARN_ON(fh->navailable == 0);
  auto* kev = list_entry(fh->available.next, struct v4l2_kevent, list);
  list_del(&kev->list);
  fh->navailable--;
  // Counts the events still waiting after this one, so the last one reports 0.
  kev->event.pending = fh->navailable;
  *event = kev->event;
  event->timestamp.tv_sec = (long)(kev->ts / NSEC_PER_SEC);
  event->timestamp.tv_nsec = (long)(kev->ts % NSEC_PER_SEC);
  // Slots of one subscription are linked in ring order, so the one at the head of the list is its
  // ring's oldest, and advancing first releases exactly that slot.
  kev->sev->first = sev_pos(kev->sev, 1);
  kev->sev->in_use--;
  spin_unlock_irqrestore(&fh->vdev->fh_lock, flags);
  return 0;
}

// v4l2-event.c's source-change operations: a replaced or merged event
// keeps the changes of both.
void src_replace(struct v4l2_event* old, const struct v4l2_event* new_ev) {
  // The old change bits are saved first because the payload assignment overwrites the union that
  // holds them.
  u32 old_changes = old->u.src_change.changes;
  old->u = new_ev->u;
  old->u.src_change.changes |= old_changes;
}

// Here the newer event survives, so the bits flow from old into new_ev, the reverse of
// src_replace().
void src_merge(const struct v4l2_event* old, struct v4l2_event* new_ev) {
  new_ev->u.src_change.changes |= old->u.src_change.changes;
}

const struct v4l2_subscribed_event_ops src_change_ops = {nullptr, nullptr, src_replace, src_merge};

}  // namespace

extern "C" {

void v4l2_prio_init(struct v4l2_prio_state* global) { memset(global, 0, sizeof(*global)); }

// V4L2_PRIORITY_UNSET fails this test, which keeps handles without a priority out of the counts.
static bool prio_is_valid(enum v4l2_priority prio) {
  return prio == V4L2_PRIORITY_BACKGROUND || prio == V4L2_PRIORITY_INTERACTIVE ||
         prio == V4L2_PRIORITY_RECORD;
}

int v4l2_prio_change(struct v4l2_prio_state* global, enum v4l2_priority* local,
                     enum v4l2_priority new_prio) {
  if (!prio_is_valid(new_prio)) return -EINVAL;
  if (*local == new_prio) return 0;
  // A handle whose priority is still unset only adds a count; one that had a priority moves its
  // count from the old value to the new.
  atomic_inc(&global->prios[new_prio]);
  if (prio_is_valid(*local)) atomic_dec(&global->prios[*local]);
  *local = new_prio;
  return 0;
}

void v4l2_prio_open(struct v4l2_prio_state* global, enum v4l2_priority* local) {
  v4l2_prio_change(global, local, V4L2_PRIORITY_DEFAULT);
}

void v4l2_prio_close(struct v4l2_prio_state* global, enum v4l2_priority local) {
  if (prio_is_valid(local)) atomic_dec(&global->prios[local]);
}

void v4l2_fh_init(struct v4l2_fh* fh, struct video_device* vdev) {
  fh->vdev = vdev;
  fh->ctrl_handler = vdev->ctrl_handler;
  INIT_LIST_HEAD(&fh->list);
  set_bit(V4L2_FL_USES_V4L2_FH, &vdev->flags);
  // Must be unset before v4l2_fh_add(): if it already equalled the default, v4l2_prio_change()
  // would return early and the handle would not be counted.
  fh->prio = V4L2_PRIORITY_UNSET;
  init_waitqueue_head(&fh->wait);
  INIT_LIST_HEAD(&fh->available);
  INIT_LIST_HEAD(&fh->subscribed);
  fh->navailable = 0;
  // The increment in queue_fh() wraps this to 0, so the first event has sequence 0.
  fh->sequence = (u32)-1;
  mutex_init(&fh->subscribe_lock);
}

void v4l2_fh_add(struct v4l2_fh* fh) {
  unsigned long flags;
  v4l2_prio_open(fh->vdev->prio, &fh->prio);
  spin_lock_irqsave(&fh->vdev->fh_lock, flags);
  list_add(&fh->list, &fh->vdev->fh_list);
  spin_unlock_irqrestore(&fh->vdev->fh_lock, flags);
}

void v4l2_fh_del(struct v4l2_fh* fh) {
  unsigned long flags;
  spin_lock_irqsave(&fh->vdev->fh_lock, flags);
  // Once off the node's list, the handle is no longer reached by v4l2_event_queue(). Its
  // subscriptions remain until v4l2_fh_exit().
  list_del_init(&fh->list);
  spin_unlock_irqrestore(&fh->vdev->fh_lock, flags);
  v4l2_prio_close(fh->vdev->prio, fh->prio);
}

// v4l2-fh.c v4l2_fh_exit(): the subscriptions go with the handle.
void v4l2_fh_exit(struct v4l2_fh* fh) {
  // vdev is cleared at the end, which makes a second call do nothing.
  if (!fh->vdev) return;
  v4l2_event_unsubscribe_all(fh);
  mutex_destroy(&fh->subscribe_lock);
  fh->vdev = nullptr;
}

int v4l2_event_dequeue(struct v4l2_fh* fh, struct v4l2_event* event, int nonblocking) {
  if (nonblocking) return dequeue_now(fh, event);
  int ret;
  // Another reader may take the event between the wakeup and dequeue_now(), so -ENOENT means
  // waiting again. An interrupted wait ends the loop with its negative code.
  do {
    ret = wait_event_interruptible(fh->wait, fh->navailable != 0);
    if (ret < 0) break;
    ret = dequeue_now(fh, event);
  } while (ret == -ENOENT);
  return ret;
}

void v4l2_event_queue(struct video_device* vdev, const struct v4l2_event* ev) {
  if (!vdev) return;
  // Read once before the loop, so every handle gets the same timestamp for this event.
  u64 ts = ktime_get_ns();
  unsigned long flags;
  spin_lock_irqsave(&vdev->fh_lock, flags);
  for (struct list_head* pos = vdev->fh_list.next; pos != &vdev->fh_list; pos = pos->next)
    queue_fh(list_entry(pos, struct v4l2_fh, list), ev, ts);
  spin_unlock_irqrestore(&vdev->fh_lock, flags);
}

void v4l2_event_queue_fh(struct v4l2_fh* fh, const struct v4l2_event* ev) {
  u64 ts = ktime_get_ns();
  unsigned long flags;
  spin_lock_irqsave(&fh->vdev->fh_lock, flags);
  queue_fh(fh, ev, ts);
  spin_unlock_irqrestore(&fh->vdev->fh_lock, flags);
}

int v4l2_event_pending(struct v4l2_fh* fh) { return (int)fh->navailable; }

int v4l2_event_subscribe(struct v4l2_fh* fh, const struct v4l2_event_subscription* sub,
                         unsigned int elems, const struct v4l2_subscribed_event_ops* ops) {
  if (sub->type == V4L2_EVENT_ALL) return -EINVAL;
  if (elems < 1) elems = 1;
  // The slots follow the header in one zeroed allocation, so first and in_use start at 0 and one
  // kfree() releases everything.
  size_t size = offsetof(struct v4l2_subscribed_event, events) +
                elems * sizeof(struct v4l2_kevent);
  auto* sev = static_cast<struct v4l2_subscribed_event*>(kzalloc(size, GFP_KERNEL));
  if (!sev) return -ENOMEM;
  // dequeue_now() starts from a slot and needs this pointer to find the ring it belongs to.
  for (unsigned i = 0; i < elems; i++) sev->events[i].sev = sev;
  sev->type = sub->type;
  sev->id = sub->id;
  sev->flags = sub->flags;
  sev->fh = fh;
  sev->ops = ops;
  sev->elems = elems;

  int ret = 0;
  // Held until add has finished, so an unsubscribe cannot free sev while the callback uses it.
  mutex_lock(&fh->subscribe_lock);
  unsigned long flags;
  spin_lock_irqsave(&fh->vdev->fh_lock, flags);
  struct v4l2_subscribed_event* found = subscribed(fh, sub->type, sub->id);
  // The subscription is visible from here on, so events can arrive before or during the add
  // callback.
  if (!found) list_add(&sev->list, &fh->subscribed);
  spin_unlock_irqrestore(&fh->vdev->fh_lock, flags);
  if (found) {
    // A duplicate subscription succeeds and leaves the existing one, with its size and ops,
    // untouched.
    kfree(sev);  // already listening
  } else if (sev->ops && sev->ops->add) {
    ret = sev->ops->add(sev, elems);
    if (ret) {
      spin_lock_irqsave(&fh->vdev->fh_lock, flags);
      // Events may have been queued since sev was linked, so they are unlinked with it before the
      // memory goes. The del callback is not run for a failed add.
      unsubscribe_locked(sev);
      spin_unlock_irqrestore(&fh->vdev->fh_lock, flags);
      kfree(sev);
    }
  }
  mutex_unlock(&fh->subscribe_lock);
  return ret;
}

// Copies the key of the first subscription under the spinlock, then lets go, because
// v4l2_event_unsubscribe() takes a mutex and fh_lock itself. Each pass starts from the head again,
// so no list position is kept across the unlocked stretch.
void v4l2_event_unsubscribe_all(struct v4l2_fh* fh) {
  for (;;) {
    struct v4l2_event_subscription sub = {};
    bool any = false;
    unsigned long flags;
    spin_lock_irqsave(&fh->vdev->fh_lock, flags);
    if (!list_empty(&fh->subscribed)) {
      auto* sev = list_entry(fh->subscribed.next, struct v4l2_subscribed_event, list);
      sub.type = sev->type;
      sub.id = sev->id;
      any = true;
    }
    spin_unlock_irqrestore(&fh->vdev->fh_lock, flags);
    if (!any) break;
    v4l2_event_unsubscribe(fh, &sub);
  }
}

int v4l2_event_unsubscribe(struct v4l2_fh* fh, const struct v4l2_event_subscription* sub) {
  if (sub->type == V4L2_EVENT_ALL) {
    v4l2_event_unsubscribe_all(fh);
    return 0;
  }
  mutex_lock(&fh->subscribe_lock);
  unsigned long flags;
  spin_lock_irqsave(&fh->vdev->fh_lock, flags);
  struct v4l2_subscribed_event* sev = subscribed(fh, sub->type, sub->id);
  if (sev) unsubscribe_locked(sev);
  spin_unlock_irqrestore(&fh->vdev->fh_lock, flags);
  // By now sev is off the list and gets no more events, so the callback can run without the
  // spinlock. If nothing matched, sev is null, kfree() ignores it and the call still returns 0.
  if (sev && sev->ops && sev->ops->del) sev->ops->del(sev);
  mutex_unlock(&fh->subscribe_lock);
  kfree(sev);
  return 0;
}

int v4l2_event_subdev_unsubscribe(struct v4l2_subdev* sd, struct v4l2_fh* fh,
                                  struct v4l2_event_subscription* sub) {
  (void)sd;
  return v4l2_event_unsubscribe(fh, sub);
}

int v4l2_src_change_event_subscribe(struct v4l2_fh* fh,
                                    const struct v4l2_event_subscription* sub) {
  // The 0 is raised to one slot, so an unread change is combined with the next through
  // src_replace().
  if (sub->type == V4L2_EVENT_SOURCE_CHANGE)
    return v4l2_event_subscribe(fh, sub, 0, &src_change_ops);
  return -EINVAL;
}

int v4l2_src_change_event_subdev_subscribe(struct v4l2_subdev* sd, struct v4l2_fh* fh,
                                           struct v4l2_event_subscription* sub) {
  (void)sd;
  return v4l2_src_change_event_subscribe(fh, sub);
}

void v4l2_subdev_notify_event(struct v4l2_subdev* sd, const struct v4l2_event* ev) {
  // Subscribers on the subdevice's own node come first, then the notification to its V4L2 device.
  // Without a node the first call returns at once and the second still runs.
  v4l2_event_queue(sd->devnode, ev);
  v4l2_subdev_notify(sd, V4L2_DEVICE_NOTIFY_EVENT, (void*)ev);
}

}  // extern "C"

namespace hk::media {

// A handle's subscription, for the test's hk::event_subscribed().
bool event_subscribed(const struct v4l2_fh* fh, u32 type, u32 id) {
  for (const list_head* pos = fh->subscribed.next; pos != &fh->subscribed; pos = pos->next) {
    auto* sev = list_entry(pos, struct v4l2_subscribed_event, list);
    if (sev->type == type && sev->id == id) return true;
  }
  return false;
}

}  // namespace hk::media
