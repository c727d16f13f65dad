/*
 * Holds the configuration as plain nested structs and declares the functions that turn it from
 * YAML and into YAML or JSON. A load starts from AppConfig::defaults, lets parse_config_yaml
 * overwrite what the file names, then runs migrate_config and normalize_config over the result; a
 * save hands the record to config_to_yaml. The member initialisers therefore supply missing keys
 * as well as the content of a new file. The structs check nothing themselves: ranges and spellings
 * are kept by the load rules or by the code that sets a field.
 */
#pragma once

// The one configuration record of the application, with its defaults and its
// YAML and JSON forms. Every section lists its fields once, in their fixed
// order, through a `fields` visitor; the readers and writers walk that list,
// so the order of every written form is the order below.

#include "config/language.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mirevan::config {

// migrate_config compares a file's version with fixed numbers and assigns this constant inside its
// "version <= 10" step. Raising it to 12 therefore needs a new "version <= 11" step that assigns
// it too, or a file at 11 would keep its old number.
inline constexpr std::uint32_t current_config_version = 11;
// normalize_config also puts this id in place of a blank one or the word "default", so a file with
// active_id "default" loads as "ruruka".
inline constexpr std::string_view default_avatar_id = "ruruka";

struct AvatarConfig {
    // The braces matter: std::string takes a string_view only through an explicit constructor, so
    // an initialiser written with = would not compile.
    std::string active_id { default_avatar_id };
    // Loads as "left" or "right" only. Case is ignored but blanks are not trimmed, so "LEFT" gives
    // "left" while " left" gives "right". Files at version 6 or below are reset to "right".
    std::string base_facing { "right" };
    // Clamped on load after min_size and max_size have been repaired, because it is held between
    // those two: with limits of 0.2 and 4, a stored 5 loads as 4.
    double size { 0.8 };
    // A value that is zero, negative or not finite is replaced by a fallback on load. An old 0.4
    // becomes 0.2 for files at version 10 or below; other values from those files are kept.
    double min_size { 0.2 };
    // Out-of-range values go to the ceiling of the size bounds, not to the nearest limit. The
    // result is then kept at or above min_size, so the clamp of size has a valid interval.
    double max_size { 4.0 };
    double size_step { 0.05 };

    static AvatarConfig defaults() { return {}; }

    // Compares member by member, so a new field is covered without a change here. A NaN in a
    // double makes a record unequal even to itself.
    bool operator==(AvatarConfig const&) const = default;

    // Self is deduced as const or non-const, so one list serves a writer that reads the members
    // and a reader that assigns them.
    template<typename Self, typename Visitor>
    static void fields(Self& self, Visitor&& visit)
    {
        // The string is the key in the file. Renaming it turns the old key into an unknown one,
        // which is skipped, and the stored value falls back to the default.
        visit("active_id", self.active_id);
        visit("base_facing", self.base_facing);
        visit("size", self.size);
        visit("min_size", self.min_size);
        visit("max_size", self.max_size);
        visit("size_step", self.size_step);
    }
};

// Neither migrate_config nor normalize_config touches this section, so its values arrive as
// parsed, a zero included.
struct FrameConfig {
    double width { 192 };
    double height { 208 };
    // An integer type, unlike width and height: 8 is written as "8" but a width of 192 as "192.0",
    // and a value of -1 fails the read.
    std::uint64_t columns { 8 };
    std::uint64_t rows { 9 };

    bool operator==(FrameConfig const&) const = default;

    template<typename Self, typename Visitor>
    static void fields(Self& self, Visitor&& visit)
    {
        visit("width", self.width);
        visit("height", self.height);
        visit("columns", self.columns);
        visit("rows", self.rows);
    }
};

struct LayoutConfig {
    double margin { 24 };
    double bubble_width { 236 };
    double bubble_height { 88 };
    // Files at version 10 or below get 0.7 here and 12 for the text size, whatever they held. Both
    // fields then pass through their limits on each load.
    double bubble_scale { 0.7 };
    double bubble_text_size { 12 };
    double bubble_gap { 16 };
    double bubble_top { 44 };
    // Only an old default is moved: at version 1 or below 220 becomes 240, while a width of 300
    // stays.
    double avatar_menu_width { 240 };
    // Two earlier values lead to 380: 252 in files at version 1 or below, and 336 in files at
    // version 2 or below.
    double avatar_menu_height { 380 };
    double avatar_menu_offset_x { 10 };
    double avatar_menu_offset_y { 16 };

    bool operator==(LayoutConfig const&) const = default;

    template<typename Self, typename Visitor>
    static void fields(Self& self, Visitor&& visit)
    {
        visit("margin", self.margin);
        visit("bubble_width", self.bubble_width);
        visit("bubble_height", self.bubble_height);
        visit("bubble_scale", self.bubble_scale);
        visit("bubble_text_size", self.bubble_text_size);
        visit("bubble_gap", self.bubble_gap);
        visit("bubble_top", self.bubble_top);
        visit("avatar_menu_width", self.avatar_menu_width);
        visit("avatar_menu_height", self.avatar_menu_height);
        visit("avatar_menu_offset_x", self.avatar_menu_offset_x);
        visit("avatar_menu_offset_y", self.avatar_menu_offset_y);
    }
};

struct PlatformConfig {
    double refresh_ms { 1200 };
    double retry_ms { 3000 };
    double min_width { 160 };
    double min_height { 120 };
    double edge_padding { 10 };

    bool operator==(PlatformConfig const&) const = default;

    template<typename Self, typename Visitor>
    static void fields(Self& self, Visitor&& visit)
    {
        visit("refresh_ms", self.refresh_ms);
        visit("retry_ms", self.retry_ms);
        visit("min_width", self.min_width);
        visit("min_height", self.min_height);
        visit("edge_padding", self.edge_padding);
    }
};

struct MotionConfig {
    double initial_speed_x { 118 };
    double default_run_speed_x { 110 };
    double free_entry_speed_x { 130 };
    double attach_speed { 900 };
    double vertical_acceleration { 800 };
    double horizontal_acceleration { 600 };
    double jump_velocity_y { -420 };
    double wall_climb_speed { 70 };
    // Still needed for old files: at version 2 or below, migrate_config derives
    // animation.teleport_ms from this field, passed through a limit.
    double standby_teleport_ms { 520 };

    bool operator==(MotionConfig const&) const = default;

    template<typename Self, typename Visitor>
    static void fields(Self& self, Visitor&& visit)
    {
        visit("initial_speed_x", self.initial_speed_x);
        visit("default_run_speed_x", self.default_run_speed_x);
        visit("free_entry_speed_x", self.free_entry_speed_x);
        visit("attach_speed", self.attach_speed);
        visit("vertical_acceleration", self.vertical_acceleration);
        visit("horizontal_acceleration", self.horizontal_acceleration);
        visit("jump_velocity_y", self.jump_velocity_y);
        visit("wall_climb_speed", self.wall_climb_speed);
        visit("standby_teleport_ms", self.standby_teleport_ms);
    }
};

struct AnimationConfig {
    // Files at version 3 or below have this and the next three fields overwritten. The load does
    // not hold the speed between its minimum and maximum.
    double normal_speed { 1 };
    double normal_min_speed { 0.1 };
    double normal_max_speed { 3 };
    double normal_speed_step { 0.05 };
    double teleport_ms { 520 };
    double teleport_min_ms { 100 };
    double teleport_max_ms { 3000 };
    double teleport_step_ms { 100 };

    bool operator==(AnimationConfig const&) const = default;

    template<typename Self, typename Visitor>
    static void fields(Self& self, Visitor&& visit)
    {
        visit("normal_speed", self.normal_speed);
        visit("normal_min_speed", self.normal_min_speed);
        visit("normal_max_speed", self.normal_max_speed);
        visit("normal_speed_step", self.normal_speed_step);
        visit("teleport_ms", self.teleport_ms);
        visit("teleport_min_ms", self.teleport_min_ms);
        visit("teleport_max_ms", self.teleport_max_ms);
        visit("teleport_step_ms", self.teleport_step_ms);
    }
};

struct BehaviorConfig {
    double decision_min_ms { 1300 };
    double decision_jitter_ms { 2600 };
    double liveliness { 0.5 };
    double idle_probability { 0.18 };
    double pause_min_ms { 650 };
    double pause_jitter_ms { 900 };
    double floor_jump_probability { 0.2 };
    double desktop_corner_climb_probability { 0.66 };
    double roam_sigma_ratio { 0.26 };
    double rest_probability { 0.24 };
    double local_jump_probability { 0.16 };
    double arc_jump_probability { 0.16 };
    double platform_switch_probability { 0.12 };
    double speed_jitter { 0.36 };
    double acceleration_jitter { 0.48 };
    // migrate_config writes 0.36, 9000 and 18000 as its own literals for files at version 5 or
    // below, so a new default here does not change what those files receive.
    double free_rest_chatter_probability { 0.36 };
    double free_rest_chatter_min_gap_ms { 9000 };
    double free_rest_chatter_jitter_ms { 18000 };
    double bubble_close_ms { 240 };
    double avatar_menu_close_ms { 180 };
    double celebrate_ms { 720 };

    bool operator==(BehaviorConfig const&) const = default;

    template<typename Self, typename Visitor>
    static void fields(Self& self, Visitor&& visit)
    {
        visit("decision_min_ms", self.decision_min_ms);
        visit("decision_jitter_ms", self.decision_jitter_ms);
        visit("liveliness", self.liveliness);
        visit("idle_probability", self.idle_probability);
        visit("pause_min_ms", self.pause_min_ms);
        visit("pause_jitter_ms", self.pause_jitter_ms);
        visit("floor_jump_probability", self.floor_jump_probability);
        visit("desktop_corner_climb_probability", self.desktop_corner_climb_probability);
        visit("roam_sigma_ratio", self.roam_sigma_ratio);
        visit("rest_probability", self.rest_probability);
        visit("local_jump_probability", self.local_jump_probability);
        visit("arc_jump_probability", self.arc_jump_probability);
        visit("platform_switch_probability", self.platform_switch_probability);
        visit("speed_jitter", self.speed_jitter);
        visit("acceleration_jitter", self.acceleration_jitter);
        visit("free_rest_chatter_probability", self.free_rest_chatter_probability);
        visit("free_rest_chatter_min_gap_ms", self.free_rest_chatter_min_gap_ms);
        visit("free_rest_chatter_jitter_ms", self.free_rest_chatter_jitter_ms);
        visit("bubble_close_ms", self.bubble_close_ms);
        visit("avatar_menu_close_ms", self.avatar_menu_close_ms);
        visit("celebrate_ms", self.celebrate_ms);
    }
};

struct SpawnConfig {
    double initial_x_ratio { 0.18 };
    double initial_x_min { 32 };
    double initial_x_max { 240 };

    bool operator==(SpawnConfig const&) const = default;

    template<typename Self, typename Visitor>
    static void fields(Self& self, Visitor&& visit)
    {
        visit("initial_x_ratio", self.initial_x_ratio);
        visit("initial_x_min", self.initial_x_min);
        visit("initial_x_max", self.initial_x_max);
    }
};

struct StorageConfig {
    // In bytes: 33554432 is 32 * 1024 * 1024, or 32 MiB.
    std::uint64_t max_sprite_bytes { 33554432 };

    bool operator==(StorageConfig const&) const = default;

    template<typename Self, typename Visitor>
    static void fields(Self& self, Visitor&& visit)
    {
        visit("max_sprite_bytes", self.max_sprite_bytes);
    }
};

struct PlayConfig {
    // Loads as "spark", "bell" or "coin", ignoring case; other text becomes "coin".
    std::string collectible_skin { "coin" };

    bool operator==(PlayConfig const&) const = default;

    template<typename Self, typename Visitor>
    static void fields(Self& self, Visitor&& visit)
    {
        visit("collectible_skin", self.collectible_skin);
    }
};

struct PreferencesConfig {
    // A plain PreferencesConfig{} holds "en-US"; defaults() detects the
    // system language, as the default record does.
    std::string language { "en-US" };
    // Trimmed and compared without case on load: " Light " gives "light", and text other than that
    // word gives "dark".
    std::string appearance { "dark" };

    // The lookup is a parameter so that a caller can supply its own environment in place of the
    // process's.
    static PreferencesConfig defaults(EnvironmentLookup const& environment = process_environment);

    bool operator==(PreferencesConfig const&) const = default;

    template<typename Self, typename Visitor>
    static void fields(Self& self, Visitor&& visit)
    {
        visit("language", self.language);
        visit("appearance", self.appearance);
    }
};

struct PrivacyConfig {
    // A file without this key loads as true, since the reader keeps the default.
    bool allow_screen_capture { true };

    bool operator==(PrivacyConfig const&) const = default;

    template<typename Self, typename Visitor>
    static void fields(Self& self, Visitor&& visit)
    {
        visit("allow_screen_capture", self.allow_screen_capture);
    }
};

struct OnboardingConfig {
    // Reset to false for files at version 9 or below, even if they say true.
    bool help_done { false };

    bool operator==(OnboardingConfig const&) const = default;

    template<typename Self, typename Visitor>
    static void fields(Self& self, Visitor&& visit)
    {
        visit("help_done", self.help_done);
    }
};

struct AppConfig {
    // A file without this key keeps the default, 11, and so counts as current: no migration step
    // runs on it.
    std::uint32_t version { current_config_version };
    AvatarConfig avatar;
    FrameConfig frame;
    LayoutConfig layout;
    PlatformConfig platform;
    MotionConfig motion;
    AnimationConfig animation;
    BehaviorConfig behavior;
    SpawnConfig spawn;
    StorageConfig storage;
    PlayConfig play;
    PreferencesConfig preferences;
    PrivacyConfig privacy;
    OnboardingConfig onboarding;

    // The default record, with the detected system language.
    static AppConfig defaults(EnvironmentLookup const& environment = process_environment);

    bool operator==(AppConfig const&) const = default;

    // Visits `version` as a field and every section, in the written order.
    template<typename Self, typename Visitor>
    static void sections(Self& self, Visitor&& visit)
    {
        // Here the visitor is an object with the members field and section, whereas the fields
        // functions call theirs directly. A new section needs its line in this list as well as its
        // member: without the line it is neither read nor written, though operator== still
        // compares it.
        visit.field("version", self.version);
        visit.section("avatar", self.avatar);
        visit.section("frame", self.frame);
        visit.section("layout", self.layout);
        visit.section("platform", self.platform);
        visit.section("motion", self.motion);
        visit.section("animation", self.animation);
        visit.section("behavior", self.behavior);
        visit.section("spawn", self.spawn);
        visit.section("storage", self.storage);
        visit.section("play", self.play);
        visit.section("preferences", self.preferences);
        visit.section("privacy", self.privacy);
        visit.section("onboarding", self.onboarding);
    }
};

// Reads a YAML text holding exactly one document whose top level is a
// mapping. Missing sections and fields keep the values of `defaults`; unknown
// keys are skipped; a repeated key, a wrong type or a number outside its type
// fails the whole read with the reader's text.
Result<AppConfig> parse_config_yaml(std::string_view text, AppConfig const& defaults);

// The YAML form: a block mapping in the record's order, floats in their
// shortest round-trip form with a ".0" on whole numbers.
std::string config_to_yaml(AppConfig const& config);

// The JSON form sent to the pages (non-finite floats become null).
Json config_to_json(AppConfig const& config);

}
