#pragma once
// Splits 10,000 generated sales (order ids 1 to 10000, all in session 1) into
// 25 shows of 400, as a season of live shows would leave them; show 25 is the
// newest.
namespace pw::test {

inline constexpr const char* kSeasonOf25Shows = R"sql(
  WITH RECURSIVE n(k) AS (SELECT 2 UNION ALL SELECT k + 1 FROM n WHERE k < 25)
    INSERT INTO sessions (id, title, started_at, ended_at)
    SELECT k, 'Show ' || k, datetime('now', '-' || (30 - k) || ' days'),
           datetime('now', '-' || (30 - k) || ' days', '+3 hours') FROM n;
  UPDATE orders SET session_id = (id - 1) / 400 + 1;
  UPDATE order_items SET sequence_no = (order_id - 1) % 400 + 1;
  UPDATE sessions SET sequence_counter = 400;
)sql";

}  // namespace pw::test
