// The "channel" section in German.
const channel = {
  noLanguages: "Keine Sprachen verfügbar",
  subtitle: "So sehen Zuschauer Ihre Kanalseite auf der Live-Plattform.",
  noBanner: "Noch kein Banner",
  changeBanner: "Banner ändern",
  changePhoto: "Foto ändern",
  name: "Kanalname",
  namePlaceholder: "z. B. Winlos",
  bio: "Bio",
  bioPlaceholder: "Erzählen Sie Zuschauern, worum es in Ihrem Kanal geht",
  defaultLanguages: "Standardsprachen",
  defaultLanguagesHint: "Neuen Zuschauern zuerst angezeigt",
  handle: "Handle",
  saved: "Gespeichert",
  save: "Kanal speichern",
  preview: "Vorschau",
  namePreview: "Ihr Kanalname",
  stats: "0 Follower · 0 Videos",
};

export default channel;
