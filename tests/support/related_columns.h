// A generated orders file whose columns hold known relationships:
//   sku -> product_name   many-to-one (three sizes of each product)
//   postcode -> city      many-to-one (ten postcodes per city)
//   customer_id <-> customer_email  one-to-one (each customer orders often)
//   status, channel       drawn independently of everything else
// plus an order_id that is unique on every row.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace quorvel::testing_support {

inline std::string RelatedColumnsCsv(int rows, uint32_t seed = 17) {
  static const char* const kProducts[] = {"Trail Runner", "City Loafer", "Harbour Boot", "Summit Parka",
                                          "Canvas Tote",  "Linen Shirt", "Wool Beanie",  "Rain Shell",
                                          "Desk Lamp",    "Oak Shelf",   "Tea Kettle",   "Pour Over",
                                          "Yoga Mat",     "Jump Rope",   "Camp Stove",   "Trek Poles",
                                          "Sun Hat",      "Day Pack",    "Ski Gloves",   "Bike Light"};
  static const char* const kSizes[] = {"S", "M", "L"};
  static const char* const kCities[] = {"Leeds",  "York",   "Hull",    "Bath",     "Derby",   "Exeter",
                                        "Durham", "Oxford", "Norwich", "Carlisle", "Lincoln", "Truro"};
  static const char* const kStatuses[] = {"Open", "Shipped", "Returned", "Cancelled", "Pending"};
  static const char* const kChannels[] = {"Web", "Store", "Phone", "Partner"};
  constexpr int kCustomers = 300;

  std::mt19937 rng(seed);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  std::string out = "order_id,customer_id,customer_email,sku,product_name,postcode,city,status,channel\n";
  for (int r = 0; r < rows; ++r) {
    const int customer = pick(kCustomers);
    const int product = pick(20);
    const int size = pick(3);
    const int city = pick(12);
    const int district = pick(10);
    char id[16];
    std::snprintf(id, sizeof id, "C%04d", customer + 1);
    std::string sku = "SKU-" + std::to_string(1000 + product) + "-" + kSizes[size];
    std::string postcode = std::string(1, static_cast<char>('A' + city)) + "X" + std::to_string(district + 1) + " " +
                           std::to_string(district % 9 + 1) + "AB";
    out += "O" + std::to_string(100000 + r) + "," + id + ",customer" + std::to_string(customer + 1) +
           "@example.com," + sku + "," + kProducts[product] + "," + postcode + "," + kCities[city] + "," +
           kStatuses[pick(5)] + "," + kChannels[pick(4)] + "\n";
  }
  return out;
}

}  // namespace quorvel::testing_support
