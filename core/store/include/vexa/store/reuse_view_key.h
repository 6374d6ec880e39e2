// Names under which the record store keeps its reusable named views.
#pragma once

#include <string>

namespace vexa {

// Holds the thirteen view names as static inline const strings, so every translation unit that
// includes this header shares one object per name and no source file has to define them. All
// thirteen values are distinct and start with keep_, so no two members name the same view.
struct ReuseViewKey {
  static inline const std::string kAccount = "keep_account";
  static inline const std::string kPosition = "keep_position";
  static inline const std::string kLogin = "keep_login";
  static inline const std::string kOrder = "keep_order";
  static inline const std::string kAliveOrder = "keep_alive_order";
  static inline const std::string kTrade = "keep_trade";
  static inline const std::string kExecOrder = "keep_exec_order";
  static inline const std::string kCusCombinePosition = "keep_ccposition";
  static inline const std::string kSecurityOrder = "keep_st_order";
  static inline const std::string kSecurityAliveOrder = "keep_st_alive_order";
  static inline const std::string kInstrument = "keep_instrument";
  static inline const std::string kSingleExchange = "keep_sg_exchange";
  static inline const std::string kProduct = "keep_product";
};

}  // namespace vexa
