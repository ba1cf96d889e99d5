// Named entries in a chained hash table, the shape of the render thread's three
// registries (textures and fonts in 256 buckets, cursors in 16): an entry is a
// record with `char *name` and `Entry *next`, found by name, made once and kept
// until the whole registry goes. Links are read and published atomically, so the
// texture registry's readers on the simulation thread may walk a bucket while the
// render thread prepends to it under the texture lock. Also the lock guard the
// registries' callers share.
#pragma once

#include <SDL.h>

#include <cstdint>

// The registry name hash: h = 5, then h = (h * 33) ^ byte, kept to 8 bits.
constexpr uint8_t registry_hash(const char *name)
{
    uint8_t h = 5;
    for (const char *p = name; *p; ++p) {
        h = (uint8_t)((uint8_t)(h * 33) ^ (uint8_t)*p);
    }
    return h;
}

template <typename Entry, int Buckets>
struct registry {
    static_assert(Buckets > 0 && Buckets <= 256 && (Buckets & (Buckets - 1)) == 0, "a power of two up to 256");
    using entry_type = Entry;
    Entry *buckets[Buckets];

    static Entry **bucket(registry *map, const char *name) { return &map->buckets[registry_hash(name) & (Buckets - 1)]; }
};

template <typename Entry>
Entry *registry_load(Entry *const *link)
{
    return static_cast<Entry *>(SDL_AtomicGetPtr(reinterpret_cast<void **>(const_cast<Entry **>(link))));
}

// The entry of that name, or null. Safe beside one writer adding entries.
template <typename Map>
typename Map::entry_type *registry_find(Map *map, const char *name)
{
    for (auto *e = registry_load(Map::bucket(map, name)); e; e = registry_load(&e->next)) {
        if (SDL_strcmp(e->name, name) == 0) {
            return e;
        }
    }
    return nullptr;
}

// A new zeroed entry of that name at the front of its bucket (the caller made sure
// there is none yet), given its first values by init before any reader can see
// it; null when memory runs out.
template <typename Map, typename Init>
typename Map::entry_type *registry_add(Map *map, const char *name, Init init)
{
    using Entry = typename Map::entry_type;
    auto *entry = static_cast<Entry *>(SDL_calloc(1, sizeof(Entry)));
    char *key = entry ? SDL_strdup(name) : nullptr;
    if (!key) {
        SDL_free(entry);
        return nullptr;
    }
    entry->name = key;
    init(entry);
    Entry **head = Map::bucket(map, name);
    entry->next = registry_load(head);
    SDL_AtomicSetPtr(reinterpret_cast<void **>(head), entry);
    return entry;
}

template <typename Map>
typename Map::entry_type *registry_add(Map *map, const char *name)
{
    return registry_add(map, name, [](auto *) {});
}

// Frees the registry and every entry in it: release(entry) first, then its name.
template <typename Map, typename Release>
void registry_delete(Map *map, Release release)
{
    if (!map) {
        return;
    }
    for (auto *&head : map->buckets) {
        for (auto *e = head; e;) {
            auto *next = e->next;
            release(e);
            SDL_free(e->name);
            SDL_free(e);
            e = next;
        }
        head = nullptr;
    }
    SDL_free(map);
}

// RAII for a registry lock over one call; a null mutex locks nothing.
struct registry_lock {
    SDL_mutex *m;
    explicit registry_lock(SDL_mutex *mutex) : m(mutex) { if (m) SDL_LockMutex(m); }
    ~registry_lock() { if (m) SDL_UnlockMutex(m); }
    registry_lock(const registry_lock &) = delete;
    registry_lock &operator=(const registry_lock &) = delete;
};
