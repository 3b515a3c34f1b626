// The "pricing" section in French.
const pricing = {
  title: "Tarifs",
  subtitle: "Choisissez l'offre qui vous convient.",
  perMonth: "/ mois",
  recommended: "Recommandé",
  currentPlan: "Offre actuelle",
  yourCurrentPlan: "Votre offre actuelle",
  getStarted: "Commencer",
  upgrade: "Passer à cette offre",
  contactSales: "Contacter les ventes",
  note: "Prix en dollars américains par mois, hors taxes. L'interprétation s'exécute sur cet ordinateur avec toutes les offres.",
  free: {
    name: "Gratuit",
    price: "0 $",
    f1: "Interprétation en direct sur cet ordinateur",
    f2: "Une langue de sortie par session",
    f3: "60 minutes d'interprétation par mois",
  },
  standard: {
    name: "Standard",
    price: "19 $",
    f1: "Tout ce qui est inclus dans Gratuit",
    f2: "Jusqu'à trois langues de sortie",
    f3: "10 heures d'interprétation par mois",
    f4: "Publication des sessions sur la plateforme en direct",
  },
  pro: {
    name: "Pro",
    price: "49 $",
    f1: "Tout ce qui est inclus dans Standard",
    f2: "Langues de sortie illimitées",
    f3: "40 heures d'interprétation par mois",
    f4: "Sessions et vidéos programmées",
  },
  enterprise: {
    name: "Entreprise",
    price: "Sur mesure",
    f1: "Tout ce qui est inclus dans Pro",
    f2: "Heures et langues adaptées à votre organisation",
    f3: "Assistance prioritaire et accompagnement",
  },
};

export default pricing;
