/** Set only in the test flavour of the page: every provider's API base is
 * this address followed by "/" and the provider id. */
declare const __ZORVIN_PROVIDER_BASE__: string | null;
