// The "pricing" section in German.
const pricing = {
  title: "Preise",
  subtitle: "Wählen Sie den passenden Tarif.",
  perMonth: "/ Monat",
  recommended: "Empfohlen",
  currentPlan: "Aktueller Tarif",
  yourCurrentPlan: "Ihr aktueller Tarif",
  getStarted: "Loslegen",
  upgrade: "Upgrade",
  contactSales: "Vertrieb kontaktieren",
  note: "Preise in US-Dollar pro Monat, zzgl. Steuern. Das Dolmetschen läuft in jedem Tarif auf diesem Computer.",
  free: {
    name: "Kostenlos",
    price: "0 $",
    f1: "Live-Dolmetschen auf diesem Computer",
    f2: "Eine Ausgabesprache pro Sitzung",
    f3: "60 Minuten Dolmetschen pro Monat",
  },
  standard: {
    name: "Standard",
    price: "19 $",
    f1: "Alles aus Kostenlos",
    f2: "Bis zu drei Ausgabesprachen",
    f3: "10 Stunden Dolmetschen pro Monat",
    f4: "Sitzungen auf der Live-Plattform veröffentlichen",
  },
  pro: {
    name: "Pro",
    price: "49 $",
    f1: "Alles aus Standard",
    f2: "Unbegrenzte Ausgabesprachen",
    f3: "40 Stunden Dolmetschen pro Monat",
    f4: "Geplante Sitzungen und Videos",
  },
  enterprise: {
    name: "Enterprise",
    price: "Individuell",
    f1: "Alles aus Pro",
    f2: "Stunden und Sprachen passend für Ihre Organisation",
    f3: "Bevorzugter Support und Einführung",
  },
};

export default pricing;
