// English texts of the "pricing" section (the plans page); reference for the other languages.
const pricing = {
  title: "Pricing",
  subtitle: "Pick the plan that works for you.",
  perMonth: "/ month",
  recommended: "Recommended",
  currentPlan: "Current plan",
  yourCurrentPlan: "Your current plan",
  getStarted: "Get started",
  upgrade: "Upgrade",
  contactSales: "Contact sales",
  note: "Prices in US dollars per month, taxes not included. Interpretation runs on this computer on every plan.",
  free: {
    name: "Free",
    price: "$0",
    f1: "Live interpretation on this computer",
    f2: "One output language per session",
    f3: "60 minutes of interpretation a month",
  },
  standard: {
    name: "Standard",
    price: "$19",
    f1: "Everything in Free",
    f2: "Up to three output languages",
    f3: "10 hours of interpretation a month",
    f4: "Publish sessions on the live platform",
  },
  pro: {
    name: "Pro",
    price: "$49",
    f1: "Everything in Standard",
    f2: "Unlimited output languages",
    f3: "40 hours of interpretation a month",
    f4: "Scheduled sessions and videos",
  },
  enterprise: {
    name: "Enterprise",
    price: "Custom",
    f1: "Everything in Pro",
    f2: "Hours and languages to fit your organisation",
    f3: "Priority support and onboarding",
  },
};

export default pricing;
