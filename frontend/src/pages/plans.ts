// The plans the plans page offers, and which one the signed-in user is on.
import { tokenTier } from '../lib/jwt';

export const PLANS = ['free', 'standard', 'pro', 'enterprise'] as const;
export type Plan = (typeof PLANS)[number];

// The token's `tier` claim as a plan: "standard", "pro" and "enterprise" as they are, "paid" as
// "standard"; anything else, no token or an undecodable one is "free".
export function planOfToken(token: string | null): Plan {
  const tier = token ? tokenTier(token) : null;
  if (tier === 'standard' || tier === 'pro' || tier === 'enterprise') return tier;
  if (tier === 'paid') return 'standard';
  return 'free';
}

// How many feature lines each plan's card shows (catalogue keys pricing.<plan>.f1 … fN).
export const FEATURE_COUNT: Record<Plan, number> = { free: 3, standard: 4, pro: 4, enterprise: 3 };
