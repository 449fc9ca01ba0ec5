// The V4L2 control framework of the host kernel layer.
#include <cstring>


extern "C" {
#include <media/v4l2-ctrls.h>
#include <linux/bug.h>
#include <linux/errno.h>
#include <linux/slab.h>
}

namespace {

struct StdCtrl {
  u32 id;
  const char* name;
  enum v4l2_ctrl_type type;
  u32 flags;
};

// Names, types and implied flags of the standard controls our drivers use.
constexpr StdCtrl kStdCtrls[] = {
    {V4L2_CID_BRIGHTNESS, "Brightness", V4L2_CTRL_TYPE_INTEGER, V4L2_CTRL_FLAG_SLIDER},
    {V4L2_CID_CONTRAST, "Contrast", V4L2_CTRL_TYPE_INTEGER, V4L2_CTRL_FLAG_SLIDER},
    {V4L2_CID_SATURATION, "Saturation", V4L2_CTRL_TYPE_INTEGER, V4L2_CTRL_FLAG_SLIDER},
    {V4L2_CID_HUE, "Hue", V4L2_CTRL_TYPE_INTEGER, V4L2_CTRL_FLAG_SLIDER},
    {V4L2_CID_RED_BALANCE, "Red Balance", V4L2_CTRL_TYPE_INTEGER, V4L2_CTRL_FLAG_SLIDER},
    {V4L2_CID_BLUE_BALANCE, "Blue Balance", V4L2_CTRL_TYPE_INTEGER, V4L2_CTRL_FLAG_SLIDER},
    {V4L2_CID_GAMMA, "Gamma", V4L2_CTRL_TYPE_INTEGER, 0},
    {V4L2_CID_EXPOSURE, "Exposure", V4L2_CTRL_TYPE_INTEGER, 0},
    {V4L2_CID_AUTOGAIN, "Gain, Automatic", V4L2_CTRL_TYPE_BOOLEAN, 0},
    {V4L2_CID_GAIN, "Gain", V4L2_CTRL_TYPE_INTEGER, 0},
    {V4L2_CID_HFLIP, "Horizontal Flip", V4L2_CTRL_TYPE_BOOLEAN, 0},
    {V4L2_CID_VFLIP, "Vertical Flip", V4L2_CTRL_TYPE_BOOLEAN, 0},
    {V4L2_CID_ANALOGUE_GAIN, "Analogue Gain", V4L2_CTRL_TYPE_INTEGER, 0},
    {V4L2_CID_DIGITAL_GAIN, "Digital Gain", V4L2_CTRL_TYPE_INTEGER, 0},
    {V4L2_CID_TEST_PATTERN, "Test Pattern", V4L2_CTRL_TYPE_MENU, 0},
    {V4L2_CID_LINK_FREQ, "Link Frequency", V4L2_CTRL_TYPE_INTEGER_MENU, 0},
    {V4L2_CID_PIXEL_RATE, "Pixel Rate", V4L2_CTRL_TYPE_INTEGER64, V4L2_CTRL_FLAG_READ_ONLY},
};

const StdCtrl* find_std(u32 id) {
  for (const auto& c : kStdCtrls)
    if (c.id == id) return &c;
  return nullptr;
}

int fail(struct v4l2_ctrl_handler* hdl, int err) {
  if (hdl->error == 0) hdl->error = err;
  return err;
}

bool is_menu(enum v4l2_ctrl_type type) {
  return type == V4L2_CTRL_TYPE_MENU || type == V4L2_CTRL_TYPE_INTEGER_MENU;
}

// Range checks done when a control is created.
int check_range(enum v4l2_ctrl_type type, s64 min, s64 max, u64 step, s64 def,
                u64 skip_mask) {
  switch (type) {
    case V4L2_CTRL_TYPE_BOOLEAN:
      if (step != 1 || max > 1 || min < 0) return -ERANGE;
      fallthrough;
    case V4L2_CTRL_TYPE_INTEGER:
    case V4L2_CTRL_TYPE_INTEGER64:
      if (step == 0 || min > max || def < min || def > max) return -ERANGE;
      return 0;
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU:
      if (min > max || def < min || def > max) return -ERANGE;
      if (def < 64 && (skip_mask & (1ULL << def))) return -EINVAL;
      return 0;
    case V4L2_CTRL_TYPE_BUTTON:
      return 0;
    default:
      return -EINVAL;
  }
}

struct v4l2_ctrl* new_ctrl(struct v4l2_ctrl_handler* hdl,
                           const struct v4l2_ctrl_ops* ops, u32 id,
                           const char* name, enum v4l2_ctrl_type type, s64 min,
                           s64 max, u64 step, s64 def, u32 flags,
                           u64 skip_mask, const char* const* qmenu,
                           const s64* qmenu_int, void* priv) {
  if (hdl->error) return nullptr;
  if (!name || id == 0) {
    fail(hdl, -EINVAL);
    return nullptr;
  }
  if (is_menu(type)) step = 0;
  if ((type == V4L2_CTRL_TYPE_MENU && !qmenu) ||
      (type == V4L2_CTRL_TYPE_INTEGER_MENU && !qmenu_int)) {
    fail(hdl, -EINVAL);
    return nullptr;
  }
  int err = check_range(type, min, max, step, def, skip_mask);
  if (err) {
    fail(hdl, err);
    return nullptr;
  }
  if (v4l2_ctrl_find(hdl, id)) {
    fail(hdl, -EEXIST);
    return nullptr;
  }
  auto* ctrl = static_cast<struct v4l2_ctrl*>(kzalloc(sizeof(struct v4l2_ctrl), GFP_KERNEL));
  if (!ctrl) {
    fail(hdl, -ENOMEM);
    return nullptr;
  }
  ctrl->handler = hdl;
  ctrl->ops = ops;
  ctrl->id = id;
  ctrl->name = name;
  ctrl->type = type;
  ctrl->minimum = min;
  ctrl->maximum = max;
  ctrl->default_value = def;
  if (is_menu(type))
    ctrl->menu_skip_mask = skip_mask;
  else
    ctrl->step = step;
  if (type == V4L2_CTRL_TYPE_INTEGER_MENU)
    ctrl->qmenu_int = qmenu_int;
  else
    ctrl->qmenu = qmenu;
  ctrl->flags = flags;
  ctrl->priv = priv;
  ctrl->val = ctrl->cur.val = static_cast<s32>(def);
  ctrl->cluster = &ctrl->cluster_self;
  ctrl->ncontrols = 1;
  ctrl->cluster_self = ctrl;
  if (hdl->last)
    hdl->last->next = ctrl;
  else
    hdl->first = ctrl;
  hdl->last = ctrl;
  hdl->nr_of_controls++;
  return ctrl;
}

// Brings a requested value into the control's range; an out-of-range menu
// index or a skipped item is refused.
int validate(const struct v4l2_ctrl* ctrl, s64* val) {
  switch (ctrl->type) {
    case V4L2_CTRL_TYPE_BOOLEAN:
      *val = *val != 0;
      return 0;
    case V4L2_CTRL_TYPE_INTEGER:
    case V4L2_CTRL_TYPE_INTEGER64: {
      s64 v = *val;
      if (v < ctrl->minimum) v = ctrl->minimum;
      if (v > ctrl->maximum) v = ctrl->maximum;
      u64 offset = static_cast<u64>(v - ctrl->minimum);
      u64 steps = (offset + ctrl->step / 2) / ctrl->step;
      v = ctrl->minimum + static_cast<s64>(steps * ctrl->step);
      if (v > ctrl->maximum) v -= static_cast<s64>(ctrl->step);
      *val = v;
      return 0;
    }
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU:
      if (*val < ctrl->minimum || *val > ctrl->maximum) return -ERANGE;
      if (*val < 64 && (ctrl->menu_skip_mask & (1ULL << *val))) return -EINVAL;
      if (ctrl->type == V4L2_CTRL_TYPE_MENU &&
          (!ctrl->qmenu[*val] || !ctrl->qmenu[*val][0]))
        return -EINVAL;
      return 0;
    case V4L2_CTRL_TYPE_BUTTON:
      *val = 0;
      return 0;
    default:
      return -EINVAL;
  }
}

int call_s_ctrl(struct v4l2_ctrl* ctrl) {
  if (!ctrl->ops || !ctrl->ops->s_ctrl) return 0;
  return ctrl->ops->s_ctrl(ctrl);
}

// Whether a cluster's new values differ from its current ones, as 5.10's
// v4l2-ctrls.c cluster_changed(): a button (execute on write) always counts,
// a volatile control never does.
bool cluster_changed(struct v4l2_ctrl* master) {
  bool changed = false;
  for (unsigned int i = 0; i < master->ncontrols; i++) {
    struct v4l2_ctrl* ctrl = master->cluster[i];
    if (!ctrl) continue;
    if (ctrl->flags & V4L2_CTRL_FLAG_VOLATILE) {
      ctrl->has_changed = 0;
      continue;
    }
    bool ctrl_changed = ctrl->type == V4L2_CTRL_TYPE_BUTTON || ctrl->val != ctrl->cur.val;
    ctrl->has_changed = ctrl_changed;
    changed |= ctrl_changed;
  }
  return changed;
}

// The set path with the handler lock held, as 5.10's v4l2-ctrls.c
// set_ctrl() and try_or_set_cluster(): the caller has already put the
// request into ctrl->val (user_to_new(), __v4l2_ctrl_s_ctrl()); the value is
// validated in place; the other members of the cluster get their current
// values; a grabbed control gives -EBUSY; try_ctrl and then, for a change,
// s_ctrl run on the cluster's master. Only a successful s_ctrl makes the new
// values current. Nothing copies the current value back into ->val on a
// failure: after -EBUSY or a failed s_ctrl, ->val keeps the refused value
// while ->cur.val keeps the old one.
int set_ctrl(struct v4l2_ctrl* ctrl) {
  struct v4l2_ctrl* master = ctrl->cluster[0] ? ctrl->cluster[0] : ctrl;
  for (unsigned int i = 0; i < master->ncontrols; i++)
    if (master->cluster[i]) master->cluster[i]->is_new = 0;

  s64 requested = ctrl->val;
  int err = validate(ctrl, &requested);
  if (err) return err;
  ctrl->val = static_cast<s32>(requested);
  ctrl->is_new = 1;

  for (unsigned int i = 0; i < master->ncontrols; i++) {
    struct v4l2_ctrl* member = master->cluster[i];
    if (!member) continue;
    if (!member->is_new) {
      member->val = member->cur.val;
      continue;
    }
    if (member->flags & V4L2_CTRL_FLAG_GRABBED) return -EBUSY;
  }
  if (master->ops && master->ops->try_ctrl) {
    err = master->ops->try_ctrl(master);
    if (err) return err;
  }
  // A value that does not change does not reach the driver.
  if (!cluster_changed(master)) return 0;
  err = call_s_ctrl(master);
  if (err) return err;
  for (unsigned int i = 0; i < master->ncontrols; i++) {
    struct v4l2_ctrl* member = master->cluster[i];
    if (member && member->has_changed) member->cur.val = member->val;
  }
  return 0;
}

}  // namespace

extern "C" {

int v4l2_ctrl_handler_init_class(struct v4l2_ctrl_handler* hdl,
                                 unsigned int nr_of_controls_hint, void*,
                                 const char*) {
  std::memset(hdl, 0, sizeof(*hdl));
  mutex_init(&hdl->_lock);
  hdl->lock = &hdl->_lock;
  // The lookup table the kernel sizes from the hint; allocated so that a
  // failing allocation fails the handler as it does there.
  void* table = kcalloc(nr_of_controls_hint ? nr_of_controls_hint : 1,
                        sizeof(void*), GFP_KERNEL);
  if (!table) {
    hdl->error = -ENOMEM;
    return hdl->error;
  }
  kfree(table);
  return 0;
}

void v4l2_ctrl_handler_free(struct v4l2_ctrl_handler* hdl) {
  if (!hdl || !hdl->lock) return;
  mutex_lock(hdl->lock);
  struct v4l2_ctrl* ctrl = hdl->first;
  while (ctrl) {
    struct v4l2_ctrl* next = ctrl->next;
    kfree(ctrl);
    ctrl = next;
  }
  hdl->first = hdl->last = nullptr;
  hdl->nr_of_controls = 0;
  mutex_unlock(hdl->lock);
}

const char* v4l2_ctrl_get_name(u32 id) {
  const StdCtrl* std_ctrl = find_std(id);
  return std_ctrl ? std_ctrl->name : nullptr;
}

struct v4l2_ctrl* v4l2_ctrl_new_std(struct v4l2_ctrl_handler* hdl,
                                    const struct v4l2_ctrl_ops* ops, u32 id,
                                    s64 min, s64 max, u64 step, s64 def) {
  const StdCtrl* std_ctrl = find_std(id);
  if (!std_ctrl || is_menu(std_ctrl->type)) {
    if (hdl->error == 0) fail(hdl, -EINVAL);
    return nullptr;
  }
  return new_ctrl(hdl, ops, id, std_ctrl->name, std_ctrl->type, min, max, step,
                  def, std_ctrl->flags, 0, nullptr, nullptr, nullptr);
}

struct v4l2_ctrl* v4l2_ctrl_new_std_menu(struct v4l2_ctrl_handler* hdl,
                                         const struct v4l2_ctrl_ops*, u32, u8,
                                         u64, u8) {
  // None of the standard menus our drivers create carries fixed items.
  if (hdl->error == 0) fail(hdl, -EINVAL);
  return nullptr;
}

struct v4l2_ctrl* v4l2_ctrl_new_std_menu_items(struct v4l2_ctrl_handler* hdl,
                                               const struct v4l2_ctrl_ops* ops,
                                               u32 id, u8 max, u64 mask, u8 def,
                                               const char* const* qmenu) {
  const StdCtrl* std_ctrl = find_std(id);
  if (!std_ctrl || std_ctrl->type != V4L2_CTRL_TYPE_MENU || !qmenu) {
    if (hdl->error == 0) fail(hdl, -EINVAL);
    return nullptr;
  }
  return new_ctrl(hdl, ops, id, std_ctrl->name, V4L2_CTRL_TYPE_MENU, 0, max, 0,
                  def, std_ctrl->flags, mask, qmenu, nullptr, nullptr);
}

struct v4l2_ctrl* v4l2_ctrl_new_int_menu(struct v4l2_ctrl_handler* hdl,
                                         const struct v4l2_ctrl_ops* ops,
                                         u32 id, u8 max, u8 def,
                                         const s64* qmenu_int) {
  const StdCtrl* std_ctrl = find_std(id);
  if (!std_ctrl || std_ctrl->type != V4L2_CTRL_TYPE_INTEGER_MENU || !qmenu_int) {
    if (hdl->error == 0) fail(hdl, -EINVAL);
    return nullptr;
  }
  return new_ctrl(hdl, ops, id, std_ctrl->name, V4L2_CTRL_TYPE_INTEGER_MENU, 0,
                  max, 0, def, std_ctrl->flags, 0, nullptr, qmenu_int, nullptr);
}

struct v4l2_ctrl* v4l2_ctrl_new_custom(struct v4l2_ctrl_handler* hdl,
                                       const struct v4l2_ctrl_config* cfg,
                                       void* priv) {
  const char* name = cfg->name;
  enum v4l2_ctrl_type type = cfg->type;
  u32 flags = cfg->flags;
  const StdCtrl* std_ctrl = find_std(cfg->id);
  // A configuration may describe a standard control and leave out what
  // the standard defines.
  if (std_ctrl) {
    if (!name) name = std_ctrl->name;
    if (!type) type = std_ctrl->type;
    flags |= std_ctrl->flags;
  }
  auto* ctrl = new_ctrl(hdl, cfg->ops, cfg->id, name, type, cfg->min, cfg->max,
                        cfg->step, cfg->def, flags, cfg->menu_skip_mask,
                        cfg->qmenu, cfg->qmenu_int, priv);
  if (ctrl) ctrl->is_private = cfg->is_private;
  return ctrl;
}

void v4l2_ctrl_cluster(unsigned int ncontrols, struct v4l2_ctrl** controls) {
  for (unsigned int i = 0; i < ncontrols; i++) {
    if (!controls[i]) continue;
    controls[i]->cluster = controls;
    controls[i]->ncontrols = ncontrols;
  }
}

struct v4l2_ctrl* v4l2_ctrl_find(struct v4l2_ctrl_handler* hdl, u32 id) {
  if (!hdl) return nullptr;
  for (struct v4l2_ctrl* ctrl = hdl->first; ctrl; ctrl = ctrl->next)
    if (ctrl->id == id) return ctrl;
  return nullptr;
}

int __v4l2_ctrl_handler_setup(struct v4l2_ctrl_handler* hdl) {
  if (!hdl) return 0;
  lockdep_assert_held(hdl->lock);
  for (struct v4l2_ctrl* ctrl = hdl->first; ctrl; ctrl = ctrl->next) ctrl->done = 0;
  int err = 0;
  for (struct v4l2_ctrl* ctrl = hdl->first; ctrl; ctrl = ctrl->next) {
    struct v4l2_ctrl* master = ctrl->cluster[0] ? ctrl->cluster[0] : ctrl;
    if (ctrl->done || ctrl->type == V4L2_CTRL_TYPE_BUTTON ||
        (ctrl->flags & V4L2_CTRL_FLAG_READ_ONLY))
      continue;
    for (unsigned int i = 0; i < master->ncontrols; i++) {
      struct v4l2_ctrl* member = master->cluster[i];
      if (!member) continue;
      member->val = member->cur.val;
      member->is_new = 1;
      member->done = 1;
    }
    err = call_s_ctrl(master);
    for (unsigned int i = 0; i < master->ncontrols; i++)
      if (master->cluster[i]) master->cluster[i]->is_new = 0;
    if (err) break;
  }
  return err;
}

int v4l2_ctrl_handler_setup(struct v4l2_ctrl_handler* hdl) {
  if (!hdl) return 0;
  mutex_lock(hdl->lock);
  int err = __v4l2_ctrl_handler_setup(hdl);
  mutex_unlock(hdl->lock);
  return err;
}

void __v4l2_ctrl_grab(struct v4l2_ctrl* ctrl, bool grabbed) {
  if (!ctrl) return;
  lockdep_assert_held(ctrl->handler->lock);
  if (grabbed)
    ctrl->flags |= V4L2_CTRL_FLAG_GRABBED;
  else
    ctrl->flags &= ~static_cast<unsigned long>(V4L2_CTRL_FLAG_GRABBED);
}

// As 5.10's v4l2-ctrls.c __v4l2_ctrl_s_ctrl(): the value goes into ->val and
// through set_ctrl(). Drivers may set their own read-only controls (only
// v4l2_s_ctrl() checks that flag); a grabbed one gives -EBUSY.
int __v4l2_ctrl_s_ctrl(struct v4l2_ctrl* ctrl, s32 val) {
  lockdep_assert_held(ctrl->handler->lock);
  ctrl->val = val;
  return set_ctrl(ctrl);
}

int v4l2_ctrl_s_ctrl(struct v4l2_ctrl* ctrl, s32 val) {
  v4l2_ctrl_lock(ctrl);
  int err = __v4l2_ctrl_s_ctrl(ctrl, val);
  v4l2_ctrl_unlock(ctrl);
  return err;
}

s32 v4l2_ctrl_g_ctrl(struct v4l2_ctrl* ctrl) {
  v4l2_ctrl_lock(ctrl);
  s32 val = ctrl->cur.val;
  v4l2_ctrl_unlock(ctrl);
  return val;
}

int v4l2_g_ctrl(struct v4l2_ctrl_handler* hdl, struct v4l2_control* control) {
  struct v4l2_ctrl* ctrl = v4l2_ctrl_find(hdl, control->id);
  if (!ctrl) return -EINVAL;
  if (ctrl->flags & V4L2_CTRL_FLAG_WRITE_ONLY) return -EACCES;
  mutex_lock(hdl->lock);
  int err = 0;
  // As 5.10's v4l2-ctrls.c get_ctrl(): the cluster's current values go into
  // ->val, g_volatile_ctrl runs on the master and what it left in ->val is
  // the answer (and stays there).
  if (ctrl->flags & V4L2_CTRL_FLAG_VOLATILE) {
    struct v4l2_ctrl* master = ctrl->cluster[0] ? ctrl->cluster[0] : ctrl;
    for (unsigned int i = 0; i < master->ncontrols; i++)
      if (master->cluster[i]) master->cluster[i]->val = master->cluster[i]->cur.val;
    if (master->ops && master->ops->g_volatile_ctrl)
      err = master->ops->g_volatile_ctrl(master);
    control->value = ctrl->val;
  } else {
    control->value = ctrl->cur.val;
  }
  mutex_unlock(hdl->lock);
  return err;
}

int v4l2_s_ctrl(struct v4l2_fh*, struct v4l2_ctrl_handler* hdl,
                struct v4l2_control* control) {
  // As 5.10's v4l2-ctrls.c v4l2_s_ctrl() and set_ctrl_lock(): read-only
  // controls are refused before the lock; the request goes into ->val
  // (user_to_new()); only a success reports the current value back.
  struct v4l2_ctrl* ctrl = v4l2_ctrl_find(hdl, control->id);
  if (!ctrl) return -EINVAL;
  if (ctrl->flags & V4L2_CTRL_FLAG_READ_ONLY) return -EACCES;
  v4l2_ctrl_lock(ctrl);
  ctrl->val = control->value;
  int err = set_ctrl(ctrl);
  if (!err) control->value = ctrl->cur.val;
  v4l2_ctrl_unlock(ctrl);
  return err;
}

int v4l2_queryctrl(struct v4l2_ctrl_handler* hdl, struct v4l2_queryctrl* qc) {
  struct v4l2_ctrl* ctrl = v4l2_ctrl_find(hdl, qc->id);
  if (!ctrl) return -EINVAL;
  std::memset(qc->name, 0, sizeof(qc->name));
  std::strncpy(reinterpret_cast<char*>(qc->name), ctrl->name,
               sizeof(qc->name) - 1);
  qc->type = ctrl->type;
  qc->minimum = static_cast<__s32>(ctrl->minimum);
  qc->maximum = static_cast<__s32>(ctrl->maximum);
  qc->step = is_menu(ctrl->type) ? 1 : static_cast<__s32>(ctrl->step);
  qc->default_value = static_cast<__s32>(ctrl->default_value);
  qc->flags = static_cast<__u32>(ctrl->flags);
  return 0;
}

}  // extern "C"
