// Moves a structure into a JSON object and back. A derived serializer T
// passes itself as the template argument and lists the fields of each
// structure once, in key order, in a DefineStruct(S&) overload; the same
// overload writes or reads depending on the direction flag.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa/base/json_parse.h"

namespace tolvo {

// Compact writer of every record and command text: a NaN double becomes the
// JSON string "-", the infinities the bare tokens Infinity and -Infinity.
class TextWriter
    : public rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                               rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag> {
  using Base = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                 rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>;

 public:
  using Base::Base;

  // Hides the base's Double: Value::Accept calls the handler's Double by name.
  bool Double(double d) {
    if (std::isnan(d)) return Base::String("-", 1);
    return Base::Double(d);
  }
};

// The compact text of `value` under the rules of TextWriter.
inline std::string WriteText(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer(nullptr, 2048);
  TextWriter writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Text types that own their characters, other than std::string (the core
// library's short string): convertible to std::string and assignable from C
// text.
template <typename X>
concept ShortText = !std::same_as<X, std::string> && !std::same_as<X, std::string_view> &&
                    requires(const X& x, X& y, const char* s) {
  {static_cast<std::string>(x)};
  y = s;
};

template <typename T>
class Serializer {
 public:
  using Document = rapidjson::Document;
  using Allocator = Document::AllocatorType;

  // Without a document the serializer creates and owns one: a memory pool in
  // chunks of 64 KiB and a parse stack of 1 KiB.
  explicit Serializer(Document* document = nullptr)
      : own_document_(document == nullptr),
        document_(document != nullptr ? document : new Document(nullptr, 1024)) {}

  Serializer(const Serializer&) = delete;
  Serializer& operator=(const Serializer&) = delete;

  virtual ~Serializer() {
    if (own_document_) delete document_;
  }

  Document& GetDocument() { return *document_; }
  Allocator& GetAllocator() { return document_->GetAllocator(); }
  bool IsWriting() const { return to_json_; }
  bool HasError() const { return has_error_; }

  // Parses `text` into the document (NaN and infinity tokens accepted, a
  // leading byte-order mark skipped, exactly one JSON value, nesting bounded).
  // The caller decides what a parse error means.
  vexa::JsonParseResult Parse(std::string_view text) {
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
    return vexa::ParseJson<rapidjson::kParseNanAndInfFlag>(*document_, text);
  }

  // Writes the whole structure into the document root, replacing its members.
  // The write direction never modifies the structure.
  template <typename S>
  void WriteStruct(const S& s) {
    rapidjson::Value* saved = current_;
    to_json_ = true;
    current_ = document_;
    if (!current_->IsObject()) current_->SetObject();
    current_->RemoveAllMembers();
    Derived().DefineStruct(const_cast<S&>(s));
    current_ = saved;
  }

  // Writes the document root as an array with one object per structure, in
  // order. The elements are structures or pointers to them.
  template <typename Range>
  void WriteArray(const Range& items) {
    rapidjson::Value* saved = current_;
    to_json_ = true;
    document_->SetArray();
    for (const auto& item : items) {
      rapidjson::Value value;
      if constexpr (requires { *item; }) {
        Process(const_cast<std::remove_cvref_t<decltype(*item)>&>(*item), value);
      } else {
        Process(const_cast<std::remove_cvref_t<decltype(item)>&>(item), value);
      }
      document_->PushBack(value, GetAllocator());
    }
    current_ = saved;
  }

  // Reads the whole structure from the document root.
  template <typename S>
  void ReadStruct(S& s) {
    ReadStruct(s, *document_);
  }

  // Reads the whole structure from `from`, a value of this document.
  template <typename S>
  void ReadStruct(S& s, rapidjson::Value& from) {
    rapidjson::Value* saved = current_;
    to_json_ = false;
    has_error_ = false;
    current_ = &from;
    Derived().DefineStruct(s);
    current_ = saved;
  }

  // Replaces *out with the compact text of the document root.
  bool ToString(std::string* out) {
    *out = WriteText(*document_);
    return true;
  }

  // One named member of the current object.
  template <typename X>
  void AddItem(X& field, const char* name) {
    if (to_json_) {
      rapidjson::Value value;
      Process(field, value);
      AppendMember(name, value);
      return;
    }
    rapidjson::Value* value = FindForRead(name);
    if (value != nullptr && Process(field, *value)) has_error_ = true;
  }

  // An enumeration member named through an explicit table. Writing a value
  // without a name, or reading a name without a value, is an error.
  template <typename E>
  void AddItemEnum(E& field, const char* name, const std::map<E, const char*>& table) {
    if (to_json_) {
      auto it = table.find(field);
      if (it == table.end()) throw std::logic_error("enum match failed");
      rapidjson::Value value(rapidjson::StringRef(it->second));
      AppendMember(name, value);
      return;
    }
    rapidjson::Value* value = FindForRead(name);
    if (value == nullptr) return;
    if (!value->IsString()) throw std::invalid_argument("type dismatch, expected: string");
    for (const auto& [code, text] : table) {
      if (std::string_view(text) ==
          std::string_view(value->GetString(), value->GetStringLength())) {
        field = code;
        return;
      }
    }
    throw std::invalid_argument("enum match failed");
  }

  // Conversions between one field and one JSON value. In the read direction
  // each returns true when it met a value that it does not take (the caller
  // then records an error).
  bool Process(std::string& field, rapidjson::Value& value) {
    if (to_json_) {
      value.SetString(field.data(), field.size(), GetAllocator());
      return false;
    }
    if (!value.IsString()) throw std::invalid_argument("type dismatch, expected: string");
    field = value.GetString();  // up to the first NUL byte
    return false;
  }

  template <ShortText X>
  bool Process(X& field, rapidjson::Value& value) {
    if (to_json_) {
      std::string text = static_cast<std::string>(field);
      return Process(text, value);
    }
    if (!value.IsString()) throw std::invalid_argument("type dismatch, expected: string");
    field = value.GetString();
    return false;
  }

  bool Process(int& field, rapidjson::Value& value) {
    if (to_json_) {
      value.SetInt(field);
      return false;
    }
    if (!value.IsInt()) return true;  // a non-number or a number beyond 32 bits
    field = value.GetInt();
    return false;
  }

  bool Process(int64_t& field, rapidjson::Value& value) {
    if (to_json_) {
      value.SetInt64(field);
      return false;
    }
    if (!value.IsInt64()) throw std::invalid_argument("type dismatch, expected: number");
    field = value.GetInt64();
    return false;
  }

  bool Process(double& field, rapidjson::Value& value) {
    if (to_json_) {
      value.SetDouble(field);
      return false;
    }
    field = value.IsNumber() ? value.GetDouble() : std::numeric_limits<double>::quiet_NaN();
    return false;
  }

  bool Process(bool& field, rapidjson::Value& value) {
    if (to_json_) {
      value.SetBool(field);
      return false;
    }
    if (!value.IsBool()) throw std::invalid_argument("type dismatch, expected: boolean");
    field = value.GetBool();
    return false;
  }

  // An enumeration whose name table the derived serializer gives through a
  // DefineEnum(T*, const E&) overload. A value without a name is written as
  // the empty string; a name without a value leaves the field unchanged.
  template <typename E>
  requires std::is_enum_v<E> && requires(T* t, const E& e) {
    { DefineEnum(t, e) } -> std::convertible_to<const std::map<E, const char*>&>;
  }
  bool Process(E& field, rapidjson::Value& value) {
    const std::map<E, const char*>& table = DefineEnum(static_cast<T*>(this), field);
    if (to_json_) {
      auto it = table.find(field);
      value.SetString(rapidjson::StringRef(it == table.end() ? "" : it->second));
      return false;
    }
    if (!value.IsString()) return true;
    std::string_view name(value.GetString(), value.GetStringLength());
    for (const auto& [code, text] : table) {
      if (name == text) {
        field = code;
        break;
      }
    }
    return false;
  }

  // A nested structure with a DefineStruct overload of its own.
  template <typename S>
  requires std::is_class_v<S> &&(!ShortText<S>)&&requires(T& t, S& s) { t.DefineStruct(s); }
  bool Process(S& s, rapidjson::Value& value) {
    rapidjson::Value* saved = current_;
    if (to_json_) {
      value.SetObject();
      current_ = &value;
      Derived().DefineStruct(s);
    } else if (value.IsObject()) {
      current_ = &value;
      Derived().DefineStruct(s);
    }
    current_ = saved;
    return false;
  }

  template <typename X>
  bool Process(std::vector<X>& field, rapidjson::Value& value) {
    return ProcessSeq(field, value);
  }

  // A sequence as a JSON array. Reading a value that is not an array leaves
  // the vector unchanged and reports it; a null element stays default-made.
  template <typename X>
  bool ProcessSeq(std::vector<X>& field, rapidjson::Value& value) {
    if (to_json_) {
      value.SetArray();
      value.Reserve(field.size(), GetAllocator());
      for (auto& element : field) {
        rapidjson::Value item;
        ProcessElement(element, item);
        value.PushBack(item, GetAllocator());
      }
      return false;
    }
    if (!value.IsArray()) return true;
    field.clear();
    field.resize(value.Size());
    bool error = false;
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
      if (value[i].IsNull()) continue;
      error = ProcessElement(field[i], value[i]) || error;
    }
    return error;
  }

  // A map as a JSON object, one member per entry in key order, the key as
  // text. Only written.
  template <typename K, typename V>
  bool Process(std::map<K, V>& field, rapidjson::Value& value) {
    if (!to_json_) return false;
    value.SetObject();
    for (auto& [key, element] : field) {
      rapidjson::Value item;
      Process(element, item);
      std::string name = KeyText(key);
      value.AddMember(rapidjson::Value(name.data(), name.size(), GetAllocator()), item,
                      GetAllocator());
    }
    return false;
  }

 private:
  T& Derived() { return static_cast<T&>(*this); }

  // std::vector<bool> hands out proxies; every other element is a reference.
  template <typename X>
  bool ProcessElement(X& element, rapidjson::Value& value) {
    return Process(element, value);
  }
  template <typename Ref>
  requires std::same_as<Ref, std::vector<bool>::reference>
  bool ProcessElement(Ref element, rapidjson::Value& value) {
    bool b = element;
    bool error = Process(b, value);
    element = b;
    return error;
  }

  template <typename K>
  static std::string KeyText(const K& key) {
    if constexpr (std::is_arithmetic_v<K>) {
      return std::to_string(key);
    } else {
      return static_cast<std::string>(key);
    }
  }

  void AppendMember(const char* name, rapidjson::Value& value) {
    current_->AddMember(rapidjson::Value(name, GetAllocator()), value, GetAllocator());
  }

  // The member to read, or none when there is nothing to read. A null member
  // is reported and left alone.
  rapidjson::Value* FindForRead(const char* name) {
    if (current_ == nullptr || !current_->IsObject()) return nullptr;
    auto it = current_->FindMember(name);
    if (it == current_->MemberEnd()) return nullptr;
    if (it->value.IsNull()) {
      has_error_ = true;
      return nullptr;
    }
    return &it->value;
  }

  bool own_document_;
  Document* document_;
  rapidjson::Value* current_ = nullptr;
  bool to_json_ = true;
  bool has_error_ = false;
};

}  // namespace tolvo
