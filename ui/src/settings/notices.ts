/** Shown when the eBay account has been connected, here or on another device. */
export const EBAY_CONNECTED_NOTICE = 'eBay-Konto verbunden! Der Abgleich startet automatisch.';
