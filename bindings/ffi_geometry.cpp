// The native collision searches of Kor::Geometry: the overlap test with tolerance
// and anchors, the first / all rects of an Array that overlap a rect, the same
// over a quad tree of Hashes built by the framework, and the all-pairs search of
// find_collisions through a temporary native quad tree.
#include "bindings/ffi.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace {

struct GeometrySymbols {
    mrb_sym x, y, w, h, anchor_x, anchor_y, ivar_hash;
    mrb_sym bounding_box, rects, top_left, top_right, bottom_left, bottom_right;
};
GeometrySymbols gs;

struct GeometryState {
    RClass *open_entity = nullptr;   // read from its attribute Hash, like a Hash
};
GeometryState geometry;

constexpr float default_tolerance = 0.1f;
// Quad-tree queries follow child links; a tree deeper than this (far deeper than
// any the framework builds) is a cycle.
constexpr int max_query_depth = 64;

// A rect as the overlap tests see it: anchors applied, valid when x, y, w and h
// were all numbers.
struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool valid = false;
};

bool number_to_float(mrb_value value, float &out)
{
    if (mrb_integer_p(value)) {
        out = static_cast<float>(mrb_integer(value));
        return true;
    }
    if (mrb_float_p(value)) {
        out = static_cast<float>(mrb_float(value));
        return true;
    }
    out = 0;
    return false;
}

struct RectValues {
    mrb_value x, y, w, h, anchor_x, anchor_y;
};

void take_rect_key(mrb_value key, mrb_value value, RectValues &values)
{
    if (!mrb_symbol_p(key)) {
        return;
    }
    mrb_sym sym = mrb_symbol(key);
    if (sym == gs.x) values.x = value;
    else if (sym == gs.y) values.y = value;
    else if (sym == gs.w) values.w = value;
    else if (sym == gs.h) values.h = value;
    else if (sym == gs.anchor_x) values.anchor_x = value;
    else if (sym == gs.anchor_y) values.anchor_y = value;
}

int collect_rect_key(mrb_state *, mrb_value key, mrb_value value, void *data)
{
    take_rect_key(key, value, *static_cast<RectValues *>(data));
    return 0;
}

// One walk over a Hash's entries: straight over a small Hash's entry array,
// through the interpreter's iteration otherwise.
void collect_rect(mrb_state *mrb, mrb_value hash, RectValues &values)
{
    uint32_t count = 0;
    if (const ffi_hash_entry *entries = ffi_hash_small_entries(hash, &count)) {
        for (uint32_t i = 0; i < count; i++) {
            take_rect_key(entries[i].key, entries[i].value, values);
        }
        return;
    }
    mrb_hash_foreach(mrb, mrb_hash_ptr(hash), collect_rect_key, &values);
}

// The attribute Hash behind a value read by key (a Hash, or a plain
// Kor::OpenEntity), or nil when the value answers methods instead.
mrb_value keyed_source(mrb_state *mrb, mrb_value value)
{
    if (mrb_hash_p(value)) {
        return value;
    }
    if (geometry.open_entity && mrb_obj_class(mrb, value) == geometry.open_entity) {
        mrb_value hash = mrb_iv_get(mrb, value, gs.ivar_hash);
        if (mrb_hash_p(hash)) {
            return hash;
        }
    }
    return mrb_nil_value();
}

mrb_value call_attribute(mrb_state *mrb, mrb_value obj, mrb_sym name)
{
    return mrb_funcall_argv(mrb, obj, name, 0, nullptr);
}

// Reads a rect for the overlap tests: a Hash by key (one walk over its entries),
// anything else through its methods x, y, w, h and, when answered, anchor_x and
// anchor_y; nil and false are invalid. May raise (a method that raises).
Rect read_rect(mrb_state *mrb, mrb_value value)
{
    // nil is no rect: asking it for attributes would run nil punning, which
    // creates entities as a side effect.
    if (mrb_nil_p(value) || mrb_false_p(value)) {
        return Rect{};
    }
    RectValues v{mrb_nil_value(), mrb_nil_value(), mrb_nil_value(), mrb_nil_value(), mrb_nil_value(),
                 mrb_nil_value()};
    mrb_value source = keyed_source(mrb, value);
    if (!mrb_nil_p(source)) {
        collect_rect(mrb, source, v);
    } else {
        v.x = call_attribute(mrb, value, gs.x);
        v.y = call_attribute(mrb, value, gs.y);
        v.w = call_attribute(mrb, value, gs.w);
        v.h = call_attribute(mrb, value, gs.h);
        if (mrb_respond_to(mrb, value, gs.anchor_x)) v.anchor_x = call_attribute(mrb, value, gs.anchor_x);
        if (mrb_respond_to(mrb, value, gs.anchor_y)) v.anchor_y = call_attribute(mrb, value, gs.anchor_y);
    }
    Rect rect;
    bool ok = number_to_float(v.x, rect.x);
    ok = number_to_float(v.y, rect.y) && ok;
    ok = number_to_float(v.w, rect.w) && ok;
    ok = number_to_float(v.h, rect.h) && ok;
    float ax = 0, ay = 0;
    number_to_float(v.anchor_x, ax);
    number_to_float(v.anchor_y, ay);
    rect.x -= ax * rect.w;
    rect.y -= ay * rect.h;
    rect.valid = ok;
    return rect;
}

bool overlap(const Rect &one, const Rect &two, float t)
{
    return two.x + t <= one.x + one.w - t && one.x + t <= two.x + two.w - t &&
           two.y + t <= one.y + one.h - t && one.y + t <= two.y + two.h - t;
}

float tolerance_of(mrb_value value)
{
    float t = default_tolerance;
    if (!number_to_float(value, t)) {
        t = default_tolerance;
    }
    return t;
}

// The message embeds both rects' to_s, whatever their length: it is built as a
// script String, never in a fixed buffer.
void raise_invalid(mrb_state *mrb, mrb_value one, mrb_value two)
{
    mrb_value message = mrb_str_new_lit(mrb, "* ERROR: ~Geometry::intersect_rect~\n"
                                             "I was given arguments that look invalid.\n** rect_one:\n");
    mrb_str_cat_str(mrb, message, mrb_obj_as_string(mrb, one));
    mrb_str_cat_lit(mrb, message, "\n** rect_two:\n");
    mrb_str_cat_str(mrb, message, mrb_obj_as_string(mrb, two));
    mrb_str_cat_lit(mrb, message, "\n** NOTE:\n~intersect_rect?~ must be given two objects that ~respond_to?~ "
                                  "~:x~, ~:y~, ~:w~, and ~:h~ all of which must return ~Numeric~ values.");
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_ARGUMENT_ERROR, message));
}

bool test_pair(mrb_state *mrb, mrb_value one, const Rect &r1, mrb_value two, const Rect &r2, float t)
{
    if (!r1.valid || !r2.valid) {
        raise_invalid(mrb, one, two);
    }
    return overlap(r1, r2, t);
}

void check_array(mrb_state *mrb, const char *function, mrb_value value)
{
    if (!mrb_array_p(value)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "* ERROR: ~Geometry::%s~ expects an Array of rects, but was given %Y.",
                   function, value);
    }
}

// --- intersect_rect? ----------------------------------------------------------

mrb_value geometry_intersect_rect(mrb_state *mrb, mrb_value)
{
    mrb_value one, two, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &one, &two, &tolerance);
    float t = tolerance_of(tolerance);
    Rect r1 = read_rect(mrb, one);
    Rect r2 = read_rect(mrb, two);
    return mrb_bool_value(test_pair(mrb, one, r1, two, r2, t));
}

mrb_value geometry_intersect_rect_instance(mrb_state *mrb, mrb_value self)
{
    mrb_value two, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "o|o", &two, &tolerance);
    float t = tolerance_of(tolerance);
    Rect r1 = read_rect(mrb, self);
    Rect r2 = read_rect(mrb, two);
    return mrb_bool_value(test_pair(mrb, self, r1, two, r2, t));
}

// --- find_intersect_rect, find_all_intersect_rect -----------------------------

// The rect compared with each element, read at the first comparison (an empty
// Array never reads it, so never raises).
struct Probe {
    mrb_value value;
    Rect rect;
    bool read = false;

    explicit Probe(mrb_value v) : value(v) {}

    const Rect &get(mrb_state *mrb)
    {
        if (!read) {
            rect = read_rect(mrb, value);
            read = true;
        }
        return rect;
    }
};

// Walks rects in order, comparing probe with each element except those for which
// skip_same is set and the element is the probe itself; visit(element) returns
// true to stop. The Array is re-read at every step: an attribute method may
// change it.
template <typename Visit>
void walk_overlaps(mrb_state *mrb, Probe &probe, mrb_value rects, float t, bool skip_same, Visit visit)
{
    int arena = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(rects); i++) {
        mrb_value element = RARRAY_PTR(rects)[i];
        if (skip_same && mrb_obj_eq(mrb, element, probe.value)) {
            continue;
        }
        const Rect &r1 = probe.get(mrb);
        Rect r2 = read_rect(mrb, element);
        bool hit = test_pair(mrb, probe.value, r1, element, r2, t);
        mrb_gc_arena_restore(mrb, arena);
        if (hit && visit(element)) {
            return;
        }
    }
}

mrb_value find_first(mrb_state *mrb, Probe &probe, mrb_value rects, float t)
{
    mrb_value found = mrb_nil_value();
    walk_overlaps(mrb, probe, rects, t, false, [&](mrb_value element) {
        found = element;
        return true;
    });
    return found;
}

void find_all(mrb_state *mrb, Probe &probe, mrb_value rects, float t, mrb_value result)
{
    walk_overlaps(mrb, probe, rects, t, true, [&](mrb_value element) {
        mrb_ary_push(mrb, result, element);
        return false;
    });
}

mrb_value geometry_find_intersect_rect(mrb_state *mrb, mrb_value)
{
    mrb_value rect, rects, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &rects, &tolerance);
    if (mrb_nil_p(rect) || mrb_nil_p(rects)) {
        return mrb_nil_value();
    }
    check_array(mrb, "find_intersect_rect", rects);
    Probe probe(rect);
    return find_first(mrb, probe, rects, tolerance_of(tolerance));
}

mrb_value geometry_find_all_intersect_rect(mrb_state *mrb, mrb_value)
{
    mrb_value rect, rects, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &rects, &tolerance);
    if (mrb_nil_p(rect) || mrb_nil_p(rects)) {
        return mrb_nil_value();
    }
    check_array(mrb, "find_all_intersect_rect", rects);
    mrb_value result = mrb_ary_new(mrb);
    Probe probe(rect);
    find_all(mrb, probe, rects, tolerance_of(tolerance), result);
    return result;
}

// --- Quad-tree queries --------------------------------------------------------

struct TreeNode {
    mrb_value bounding_box, rects;
    mrb_value children[4];   // top_left, top_right, bottom_left, bottom_right
};

// Reads a node; false for nil. Raises for a node that is not a Hash or a tree
// deeper than any the framework builds (a cycle).
bool read_node(mrb_state *mrb, const char *function, mrb_value node, int depth, TreeNode &out)
{
    if (mrb_nil_p(node)) {
        return false;
    }
    if (!mrb_hash_p(node)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "* ERROR: ~Geometry::%s~ expects quad tree nodes to be Hashes, but was given %Y.",
                   function, node);
    }
    if (depth > max_query_depth) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR,
                   "* ERROR: ~Geometry::%s~: the quad tree is more than %d levels deep (does a node contain itself?).",
                   function, max_query_depth);
    }
    mrb_value nil = mrb_nil_value();
    out.bounding_box = mrb_hash_fetch(mrb, node, mrb_symbol_value(gs.bounding_box), nil);
    out.rects = mrb_hash_fetch(mrb, node, mrb_symbol_value(gs.rects), nil);
    const mrb_sym child_keys[4] = {gs.top_left, gs.top_right, gs.bottom_left, gs.bottom_right};
    for (int i = 0; i < 4; i++) {
        out.children[i] = mrb_hash_fetch(mrb, node, mrb_symbol_value(child_keys[i]), nil);
    }
    if (!mrb_nil_p(out.rects)) {
        check_array(mrb, function, out.rects);
    }
    return true;
}

// Whether the probe overlaps the node's bounding box (the box as rect one).
bool node_touched(mrb_state *mrb, const TreeNode &node, Probe &probe, float t)
{
    Rect box = read_rect(mrb, node.bounding_box);
    return test_pair(mrb, node.bounding_box, box, probe.value, probe.get(mrb), t);
}

mrb_value tree_find_first(mrb_state *mrb, mrb_value node_value, Probe &probe, float t, int depth)
{
    TreeNode node;
    if (!read_node(mrb, "find_intersect_rect_quad_tree", node_value, depth, node) ||
        !node_touched(mrb, node, probe, t)) {
        return mrb_nil_value();
    }
    if (!mrb_nil_p(node.rects)) {
        mrb_value found = find_first(mrb, probe, node.rects, t);
        if (!mrb_nil_p(found)) {
            return found;
        }
    }
    for (mrb_value child : node.children) {
        mrb_value found = tree_find_first(mrb, child, probe, t, depth + 1);
        if (!mrb_nil_p(found)) {
            return found;
        }
    }
    return mrb_nil_value();
}

void tree_find_all(mrb_state *mrb, mrb_value node_value, Probe &probe, float t, int depth, mrb_value result)
{
    TreeNode node;
    if (!read_node(mrb, "find_all_intersect_rect_quad_tree", node_value, depth, node) ||
        !node_touched(mrb, node, probe, t)) {
        return;
    }
    if (!mrb_nil_p(node.rects)) {
        find_all(mrb, probe, node.rects, t, result);
    }
    for (mrb_value child : node.children) {
        tree_find_all(mrb, child, probe, t, depth + 1, result);
    }
}

mrb_value geometry_find_intersect_rect_quad_tree(mrb_state *mrb, mrb_value)
{
    mrb_value rect, node, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &node, &tolerance);
    if (mrb_nil_p(rect)) {
        return mrb_nil_value();
    }
    Probe probe(rect);
    return tree_find_first(mrb, node, probe, tolerance_of(tolerance), 0);
}

mrb_value geometry_find_all_intersect_rect_quad_tree(mrb_state *mrb, mrb_value)
{
    mrb_value rect, node, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &node, &tolerance);
    mrb_value result = mrb_ary_new(mrb);
    if (mrb_nil_p(rect)) {
        return result;
    }
    Probe probe(rect);
    tree_find_all(mrb, node, probe, tolerance_of(tolerance), 0, result);
    return result;
}

// --- find_collisions ----------------------------------------------------------

// One rect of find_collisions: its box, the identity of its script object and
// its index in the Array.
struct Item {
    float x, y, w, h;
    mrb_int id;
    int32_t index;
};

struct Box {
    float x, y, w, h;
};

struct Node {
    Box box;
    int32_t child[4] = {-1, -1, -1, -1};   // bottom-left, bottom-right, top-left, top-right
    int32_t first = -1, last = -1;         // while building: items stored here, in insertion order
    int32_t begin = 0, end = 0;            // then: their range in the entry arrays
};

// An entry as the queries compare it: left, bottom, right, top.
struct Edges {
    float left, bottom, right, top;
};

// Below this depth an item stays where it is. An item of zero or negative size
// fits into a child at every level; the queries visit every node whose box
// touches an item, so where the descent stops never changes a result.
constexpr int max_insert_depth = 24;

class CollisionTree {
public:
    CollisionTree(const Item *items, int32_t count) : items_(items)
    {
        double min_x = items[0].x, min_y = items[0].y;
        double max_x = static_cast<double>(items[0].x) + items[0].w;
        double max_y = static_cast<double>(items[0].y) + items[0].h;
        for (int32_t i = 1; i < count; i++) {
            min_x = std::fmin(min_x, items[i].x);
            min_y = std::fmin(min_y, items[i].y);
            max_x = std::fmax(max_x, static_cast<double>(items[i].x) + items[i].w);
            max_y = std::fmax(max_y, static_cast<double>(items[i].y) + items[i].h);
        }
        // Sums of magnitudes: always covers every item, even when both bounds
        // have the same sign.
        Node root;
        root.box = {static_cast<float>(min_x), static_cast<float>(min_y),
                    static_cast<float>(std::fabs(min_x) + std::fabs(max_x)),
                    static_cast<float>(std::fabs(min_y) + std::fabs(max_y))};
        nodes_.push_back(root);
        nodes_.reserve(static_cast<size_t>(count) * 2 + 1);
        std::vector<int32_t> next(count, -1);
        for (int32_t i = 0; i < count; i++) {
            insert(i, next);
        }
        // Each node's items side by side, in insertion order: the queries scan
        // them as one block.
        edges_.reserve(count);
        entry_item_.reserve(count);
        for (Node &node : nodes_) {
            node.begin = static_cast<int32_t>(edges_.size());
            for (int32_t e = node.first; e >= 0; e = next[e]) {
                const Item &item = items_[e];
                edges_.push_back({item.x, item.y, item.x + item.w, item.y + item.h});
                entry_item_.push_back(e);
            }
            node.end = static_cast<int32_t>(edges_.size());
        }
    }

    // The first item found to collide with item i, or -1.
    int32_t first_collision(int32_t i) const
    {
        const Item &item = items_[i];
        Edges probe{item.x, item.y, item.x + item.w, item.y + item.h};
        return search(0, probe, item.id);
    }

private:
    static bool contains(const Box &outer, const Item &item)
    {
        return item.x >= outer.x && item.x + item.w <= outer.x + outer.w && item.y >= outer.y &&
               item.y + item.h <= outer.y + outer.h;
    }

    void insert(int32_t i, std::vector<int32_t> &next)
    {
        const Item &item = items_[i];
        int32_t at = 0;
        for (int depth = 0; depth < max_insert_depth; depth++) {
            int32_t into = -1;
            for (int c = 0; c < 4 && into < 0; c++) {
                int32_t child = child_of(at, c);
                if (contains(nodes_[child].box, item)) {
                    into = child;
                }
            }
            if (into < 0) {
                break;
            }
            at = into;
        }
        Node &node = nodes_[at];
        if (node.last < 0) {
            node.first = i;
        } else {
            next[node.last] = i;
        }
        node.last = i;
    }

    // The child of node at index c (bottom-left, bottom-right, top-left,
    // top-right), creating it when missing.
    int32_t child_of(int32_t node, int c)
    {
        if (nodes_[node].child[c] < 0) {
            Box b = nodes_[node].box;
            float half_w = b.w * 0.5f, half_h = b.h * 0.5f;
            Node child;
            child.box = {c % 2 ? b.x + half_w : b.x, c >= 2 ? b.y + half_h : b.y, half_w, half_h};
            nodes_.push_back(child);
            nodes_[node].child[c] = static_cast<int32_t>(nodes_.size() - 1);
        }
        return nodes_[node].child[c];
    }

    // Depth first: the node's own entries in insertion order, then the children
    // bottom-left, bottom-right, top-left, top-right. Touching counts.
    int32_t search(int32_t at, const Edges &p, mrb_int id) const
    {
        const Node &node = nodes_[at];
        const Box &b = node.box;
        if (p.left > b.x + b.w || b.x > p.right || p.bottom > b.y + b.h || b.y > p.top) {
            return -1;
        }
        for (int32_t k = node.begin; k < node.end; k++) {
            const Edges &e = edges_[k];
            if (!(e.left > p.right || p.left > e.right || e.bottom > p.top || p.bottom > e.top) &&
                items_[entry_item_[k]].id != id) {
                return entry_item_[k];
            }
        }
        for (int32_t child : node.child) {
            if (child >= 0) {
                int32_t found = search(child, p, id);
                if (found >= 0) {
                    return found;
                }
            }
        }
        return -1;
    }

    const Item *items_;
    std::vector<Node> nodes_;
    std::vector<Edges> edges_;
    std::vector<int32_t> entry_item_;
};

// Fills match[i] with the first collision of item i. Plain native work: nothing
// here raises into the interpreter. False when memory ran out.
bool find_collisions_native(const Item *items, int32_t count, int32_t *match)
{
    try {
        CollisionTree tree(items, count);
        for (int32_t i = 0; i < count; i++) {
            match[i] = tree.first_collision(i);
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

float attribute_float(mrb_value value)
{
    float f = 0;
    number_to_float(value, f);
    return f;
}

mrb_value geometry_find_collisions(mrb_state *mrb, mrb_value)
{
    mrb_value rects;
    mrb_get_args(mrb, "o", &rects);
    mrb_value result = mrb_hash_new(mrb);
    if (mrb_nil_p(rects)) {
        return result;
    }
    check_array(mrb, "find_collisions", rects);
    mrb_int count = RARRAY_LEN(rects);
    if (count == 0) {
        return result;
    }
    if (count > INT32_MAX / 2) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "* ERROR: ~Geometry::find_collisions~ was given too many rects.");
    }
    // A copy keeps the elements alive and in place whatever their attribute
    // methods do to the Array. The native records live in script Strings, so an
    // attribute method that raises leaves nothing to free.
    mrb_value elements = mrb_ary_new_from_values(mrb, count, RARRAY_PTR(rects));
    mrb_value item_buffer = mrb_str_new(mrb, nullptr, count * static_cast<mrb_int>(sizeof(Item)));
    mrb_value match_buffer = mrb_str_new(mrb, nullptr, count * static_cast<mrb_int>(sizeof(int32_t)));
    auto *items = reinterpret_cast<Item *>(RSTRING_PTR(item_buffer));
    auto *match = reinterpret_cast<int32_t *>(RSTRING_PTR(match_buffer));

    // Attributes are read through the methods x, y, w, h; for a plain Hash whose
    // methods are still the native accessors that is a read by key.
    bool hash_by_key = ffi_hash_reads_key(mrb, gs.x) && ffi_hash_reads_key(mrb, gs.y) &&
                       ffi_hash_reads_key(mrb, gs.w) && ffi_hash_reads_key(mrb, gs.h);
    // nil elements are no rects: they collide with nothing.
    int32_t used = 0;
    int arena = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < count; i++) {
        mrb_value e = RARRAY_PTR(elements)[i];
        if (mrb_nil_p(e) || mrb_false_p(e)) {
            continue;
        }
        RectValues v{mrb_nil_value(), mrb_nil_value(), mrb_nil_value(), mrb_nil_value(), mrb_nil_value(),
                     mrb_nil_value()};
        if (hash_by_key && mrb_hash_p(e) && mrb_obj_ptr(e)->c == mrb->hash_class) {
            collect_rect(mrb, e, v);
        } else {
            v.x = call_attribute(mrb, e, gs.x);
            v.y = call_attribute(mrb, e, gs.y);
            v.w = call_attribute(mrb, e, gs.w);
            v.h = call_attribute(mrb, e, gs.h);
        }
        items[used++] = {attribute_float(v.x), attribute_float(v.y), attribute_float(v.w), attribute_float(v.h),
                         mrb_obj_id(e), static_cast<int32_t>(i)};
        mrb_gc_arena_restore(mrb, arena);
    }
    if (used > 0 && !find_collisions_native(items, used, match)) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "* ERROR: ~Geometry::find_collisions~ ran out of memory.");
    }
    for (int32_t i = 0; i < used; i++) {
        if (match[i] >= 0) {
            mrb_hash_set(mrb, result, RARRAY_PTR(elements)[items[i].index],
                         RARRAY_PTR(elements)[items[match[i]].index]);
        }
    }
    return result;
}

// Module functions: one native function as both Kor::Geometry.name and an
// instance method that ignores its receiver.
constexpr ffi_method geometry_functions[] = {
    {"find_collisions", geometry_find_collisions, MRB_ARGS_REQ(1)},
    {"intersect_rect?", geometry_intersect_rect, MRB_ARGS_ARG(2, 1)},
    {"find_intersect_rect", geometry_find_intersect_rect, MRB_ARGS_ARG(2, 1)},
    {"find_all_intersect_rect", geometry_find_all_intersect_rect, MRB_ARGS_ARG(2, 1)},
    {"find_intersect_rect_quad_tree", geometry_find_intersect_rect_quad_tree, MRB_ARGS_ARG(2, 1)},
    {"find_intersect_rect_quadtree", geometry_find_intersect_rect_quad_tree, MRB_ARGS_ARG(2, 1)},
    {"find_all_intersect_rect_quad_tree", geometry_find_all_intersect_rect_quad_tree, MRB_ARGS_ARG(2, 1)},
    {"find_all_intersect_rect_quadtree", geometry_find_all_intersect_rect_quad_tree, MRB_ARGS_ARG(2, 1)},
};

// Instance methods whose receiver is an argument.
constexpr ffi_method geometry_instance_methods[] = {
    {"intersect_rect?", geometry_intersect_rect_instance, MRB_ARGS_ARG(1, 1)},
};

} // namespace

void ffi_init_geometry(mrb_state *mrb)
{
    gs.x = mrb_intern_lit(mrb, "x");
    gs.y = mrb_intern_lit(mrb, "y");
    gs.w = mrb_intern_lit(mrb, "w");
    gs.h = mrb_intern_lit(mrb, "h");
    gs.anchor_x = mrb_intern_lit(mrb, "anchor_x");
    gs.anchor_y = mrb_intern_lit(mrb, "anchor_y");
    gs.ivar_hash = mrb_intern_lit(mrb, "@hash");
    gs.bounding_box = mrb_intern_lit(mrb, "bounding_box");
    gs.rects = mrb_intern_lit(mrb, "rects");
    gs.top_left = mrb_intern_lit(mrb, "top_left");
    gs.top_right = mrb_intern_lit(mrb, "top_right");
    gs.bottom_left = mrb_intern_lit(mrb, "bottom_left");
    gs.bottom_right = mrb_intern_lit(mrb, "bottom_right");

    // The framework defines Kor::Geometry; a bare interpreter (tests) gets it here.
    RClass *kor = mrb_define_module(mrb, "Kor");
    RClass *module = mrb_define_module_under(mrb, kor, "Geometry");
    geometry.open_entity = nullptr;
    if (mrb_const_defined_at(mrb, mrb_obj_value(kor), mrb_intern_lit(mrb, "OpenEntity"))) {
        mrb_value open_entity = mrb_const_get(mrb, mrb_obj_value(kor), mrb_intern_lit(mrb, "OpenEntity"));
        if (mrb_class_p(open_entity)) {
            geometry.open_entity = mrb_class_ptr(open_entity);
        }
    }
    RClass *singleton = mrb_class_ptr(mrb_singleton_class(mrb, mrb_obj_value(module)));
    ffi_define_methods(mrb, singleton, geometry_functions);
    ffi_define_methods(mrb, module, geometry_functions);
    ffi_define_methods(mrb, module, geometry_instance_methods);
}
