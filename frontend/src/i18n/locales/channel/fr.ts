// The "channel" section in French.
const channel = {
  noLanguages: "Aucune langue disponible",
  subtitle: "Voici ce que les spectateurs voient sur la page de votre chaîne sur la plateforme en direct.",
  noBanner: "Pas encore de bannière",
  changeBanner: "Changer la bannière",
  changePhoto: "Changer la photo",
  name: "Nom de la chaîne",
  namePlaceholder: "ex. Winlos",
  bio: "Bio",
  bioPlaceholder: "Dites aux spectateurs de quoi parle votre chaîne",
  defaultLanguages: "Langues par défaut",
  defaultLanguagesHint: "Affichées en premier aux nouveaux spectateurs",
  handle: "Identifiant",
  saved: "Enregistré",
  save: "Enregistrer la chaîne",
  preview: "Aperçu",
  namePreview: "Nom de votre chaîne",
  stats: "0 abonné · 0 vidéo",
};

export default channel;
