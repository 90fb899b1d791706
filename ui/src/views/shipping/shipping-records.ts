// The backend's shipment, carton, shipping-option and pickup records as the
// shipping view, its pickups panel and the carton settings read them.

/** One shipment of `list_shipments`, the members the page reads. */
export interface ShipmentRow {
  id: number;
  status: string;
  buyer_username: string | null;
  buyer_name: string | null;
  city: string | null;
  country_code: string | null;
  item_count: number;
  weight_kg: number | null;
  carrier: string | null;
  /** the name of the option the label was bought with, as the seller chose it */
  service?: string | null;
  shipping_option_code: string | null;
  tracking_number: string | null;
  tracking_url: string | null;
  tracking_reported: boolean;
  cost: string | null;
  label_path: string | null;
  label_error: string | null;
  goods_value: string;
  pickup_id: number | null;
  invoice_number: string | null;
  delivery_note_number: string | null;
  created_at: string;
  is_test: boolean;
  /** orders in the shipment by state: cancelled, with an open cancellation request, unpaid */
  cancelled_orders?: number;
  cancel_requested_orders?: number;
  unpaid_orders?: number;
  /** an order of an eBay account is in it: the tracking number can go back to eBay */
  has_ebay_order: boolean;
  /** the running numbers of the items inside, in number order */
  sequence_nos?: number[];
  /** a purchase that may have bought a label without a clear answer: Sendcloud is asked before the next step */
  purchase_open?: boolean;
  /** the reference of the last purchase at Sendcloud */
  sendcloud_reference?: string | null;
  /** Sendcloud's shipment of another parcel's label found under that reference: the next purchase asks first */
  foreign_label?: string | null;
  /** an open cancellation whose last check Sendcloud answered 404: it no longer holds the shipment */
  cancel_not_found?: boolean;
}

/** A carton of `list_package_sizes` (also what its changes answer). */
export interface PackageSize {
  id: number | null;
  name: string;
  length_cm: number;
  width_cm: number;
  height_cm: number;
  max_weight_kg: number;
  carrier: string | null;
  service: string | null;
  active: boolean;
}

/** What `suggest_package` answers: the carton for the shipment, if one fits. */
export interface PackageSuggestion {
  package: PackageSize | null;
  item_count: number;
  weight_kg: number | null;
}

/** A shipping option of `shipment_options`. */
export interface ShippingOption {
  code: string;
  carrier_code: string;
  carrier_name: string;
  name: string;
  price: string | null;
  currency: string | null;
  min_weight_kg: number | null;
  max_weight_kg: number | null;
  is_test: boolean;
}

/** What `buy_label` answers. */
export interface BoughtLabel {
  shipment_id: number;
  tracking_number: string | null;
  carrier: string;
  cost: string | null;
  label_path: string;
  /** none when the label cannot go to a printer; then print_problem says why and how to fix it */
  print_job_id: number | null;
  print_problem?: string | null;
  /** the label an earlier attempt bought, taken over instead of buying a second one */
  taken_over?: boolean;
  /** the option and weight the label was bought with */
  label_option?: string | null;
  label_weight_kg?: number | null;
  /** where the label taken over is not what the seller asked for */
  option_differs?: boolean;
  weight_differs?: boolean;
}

/** What `shipping_label_preview` answers. */
export interface LabelPreview {
  format: 'pdf' | 'zpl';
  path: string;
  /** the texts a ZPL label prints, in program order */
  fields: { text: string; barcode: boolean }[];
  program: string | null;
  /** the program was longer than what is shown */
  cut: boolean;
}

/** What `cancel_shipment` answers: cancelled, accepted by Sendcloud and not yet done, or sent without a clear answer. */
export interface CancelResult {
  status: 'cancelled' | 'cancel_requested' | 'cancel_unclear';
}

/** What `report_shipment_tracking` answers. */
export interface TrackingReported {
  shipment_id: number;
  orders_reported: number;
}

/** The parcels of one carrier that wait for a pickup. */
export interface PickupGroup {
  carrier_code: string;
  shipment_ids: number[];
  parcel_count: number;
  total_weight_kg: number;
  supported: boolean;
}

/** What `pickup_preview` answers. */
export interface PickupPreview {
  groups: PickupGroup[];
  suggested_date: string;
  sender_ok: boolean;
}

/** A pickup of `list_pickups` / `refresh_pickup`. */
export interface Pickup {
  id: number;
  carrier_code: string;
  start_at: string;
  end_at: string;
  parcel_count: number;
  total_weight_kg: number;
  status: string;
  provider_status: string | null;
  provider_pickup_id: string | null;
  tracking_number: string | null;
  error: string | null;
}

/** One carrier's outcome of `create_pickups`. */
export interface PickupOutcome {
  carrier_code: string;
  ok: boolean;
  message: string;
  pickup_id?: number | null;
}
