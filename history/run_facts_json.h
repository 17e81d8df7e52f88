#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/run_facts.h"

// The one JSON writer and reader of the run's facts, driven by the key rows
// in history/run_facts.h. The service history's line and the command line's
// `--json` result both write a fact through FactJson, so the two never
// disagree on its keys or its values.
namespace fw {

template <class T>
concept HasFactKeys = requires { FactKeys(std::type_identity<T>{}); };

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <HasFactKeys Fact>
void AddFactJson(const Fact& fact, nlohmann::json& object);

// Whether a member holds what a reader takes when its key is missing.
template <class Value>
bool HoldsDefault(const Value& value) {
  if constexpr (IsVector<Value>::value) {
    return value.empty();
  } else if constexpr (HasFactKeys<Value>) {
    return false;
  } else {
    return value == Value{};
  }
}

template <class Value>
nlohmann::json FactValueJson(const Value& value) {
  if constexpr (HasFactKeys<Value>) {
    nlohmann::json object = nlohmann::json::object();
    AddFactJson(value, object);
    return object;
  } else if constexpr (IsVector<Value>::value) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : value) list.push_back(FactValueJson(item));
    return list;
  } else {
    return nlohmann::json(value);
  }
}

// Writes the members of `fact` into `object` under their keys, beside what
// it already holds. An unset optional member is left out.
template <HasFactKeys Fact>
void AddFactJson(const Fact& fact, nlohmann::json& object) {
  std::apply(
      [&](const auto&... keys) {
        const auto add = [&](const auto& key) {
          const auto& value = fact.*(key.member);
          using Value = std::remove_cvref_t<decltype(value)>;
          if constexpr (IsOptional<Value>::value) {
            if (value) object[std::string(key.key)] = FactValueJson(*value);
          } else {
            if (key.whenDefault == WhenDefault::kLeaveOut && HoldsDefault(value)) return;
            object[std::string(key.key)] = FactValueJson(value);
          }
        };
        (add(keys), ...);
      },
      FactKeys(std::type_identity<Fact>{}));
}

template <HasFactKeys Fact>
nlohmann::json FactJson(const Fact& fact) {
  return FactValueJson(fact);
}

template <HasFactKeys Fact>
void ReadFactJson(const nlohmann::json& object, Fact& fact);

template <class Value>
void ReadFactValue(const nlohmann::json& stored, Value& value) {
  if constexpr (HasFactKeys<Value>) {
    // get_ref throws the type_error a wrong value gets anywhere else.
    static_cast<void>(stored.get_ref<const nlohmann::json::object_t&>());
    ReadFactJson(stored, value);
  } else if constexpr (IsVector<Value>::value) {
    // An empty list may have been written as null by hand; it reads as none.
    if (stored.is_null()) return;
    for (const nlohmann::json& item : stored.get_ref<const nlohmann::json::array_t&>()) {
      ReadFactValue(item, value.emplace_back());
    }
  } else if constexpr (IsOptional<Value>::value) {
    ReadFactValue(stored, value.emplace());
  } else {
    value = stored.get<Value>();
  }
}

// Reads the members of `fact` from `object`; a key it lacks leaves its
// member as it was, so older and newer lines read alike. A value of the
// wrong type throws nlohmann::json::type_error: the object holds no such
// fact.
template <HasFactKeys Fact>
void ReadFactJson(const nlohmann::json& object, Fact& fact) {
  std::apply(
      [&](const auto&... keys) {
        const auto read = [&](const auto& key) {
          const auto stored = object.find(std::string(key.key));
          if (stored != object.end()) ReadFactValue(*stored, fact.*(key.member));
        };
        (read(keys), ...);
      },
      FactKeys(std::type_identity<Fact>{}));
}

template <HasFactKeys Fact>
Fact FactFromJson(const nlohmann::json& object) {
  Fact fact{};
  ReadFactValue(object, fact);
  return fact;
}

}  // namespace fw
