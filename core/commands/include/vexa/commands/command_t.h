// The command template: a command type is a body class that derives from
// CommandT<Body, id>, so the body object is the command. Its JSON text comes
// from the body's tolvo::DefineStruct overload through CommandSerializer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vexa/base/serializer.h"
#include "vexa/commands/command.h"

namespace vexa {

namespace command_detail {
// Unqualified, so that the tolvo::DefineStruct overloads declared after this
// template are found by argument-dependent lookup when it is instantiated.
template <typename Serializer, typename S>
void DefineFields(Serializer& serializer, S& s) {
  DefineStruct(serializer, s);
}
}  // namespace command_detail

class CommandSerializer : public tolvo::Serializer<CommandSerializer> {
 public:
  ~CommandSerializer() override = default;

  // An enumeration field, written and read as its integer code.
  template <typename E>
  void AddCode(E& field, const char* name) {
    int value = static_cast<int>(field);
    AddItem(value, name);
    if (!IsWriting()) field = static_cast<E>(value);
  }

  // The field lists are the free tolvo::DefineStruct overloads, one per body.
  template <typename S>
  void DefineStruct(S& s) {
    command_detail::DefineFields(*this, s);
  }
};

template <typename Body, int32_t Id>
class CommandT : public UserCommand {
 public:
  static constexpr int32_t kCommandId = Id;

  CommandT() {
    command_id = Id;
    timeout_ms = 10000;
  }

  std::string ToJson() override {
    CommandSerializer serializer;
    serializer.WriteStruct(static_cast<Body&>(*this));
    std::string text;
    serializer.ToString(&text);
    return text;
  }

  std::shared_ptr<UserCommand> Snapshot() const override {
    return std::make_shared<Body>(static_cast<const Body&>(*this));
  }
};

}  // namespace vexa
