// The backend's figures for the analytics view: a session's sums and top
// buyers, and the latency report of pushed and polled orders.

export interface TopCustomer {
  buyer_id: number;
  username: string;
  full_name: string | null;
  orders: number;
  items: number;
  revenue: string;
}

/** What `session_analytics` answers. */
export interface SessionAnalytics {
  orders: number;
  items: number;
  buyers: number;
  revenue: string;
  avg_items_per_buyer: number;
  avg_order_value: string;
  auction_share_percent: number;
  printed_items: number;
  unprinted_items: number;
  packed_items: number;
  top_customers: TopCustomer[];
  one_time_buyers: number;
  returning_buyers: number;
  repeat_rate_percent: number;
  sessions_total: number;
}

/** Count, median, 90th percentile and maximum of one road's delays, in seconds. */
export interface LatencyFigures {
  count: number;
  median_s: number | null;
  p90_s: number | null;
  max_s: number | null;
}

/** A push event as the program received it from the relay. */
export interface PushSample {
  topic: string;
  kennung: string;
  relay_received_at?: string;
  app_received_at: string;
  relay_to_app_s: number | null;
  /** none for an event that names no order (the push test) */
  order_to_app_s: number | null;
}

/** An order seen by polling: how long after its sale it became visible. */
export interface PollSample {
  external_id: string;
  account: string;
  created_at_remote?: string;
  first_seen_at: string;
  seconds: number;
}

/** The answer of `latency_report`. */
export interface LatencyReport {
  bewertung: string;
  trigger_mode: string;
  push_state: string;
  poll: LatencyFigures;
  poll_samples: PollSample[];
  push: LatencyFigures;
  push_samples: PushSample[];
  relay: { median_s: number | null; messungen: number; bewertung: string | null } | null;
  relay_error: string | null;
}
