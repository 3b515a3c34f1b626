// English texts of the "channel" section (the channel set-up page); reference for the other languages.
const channel = {
  noLanguages: "No languages available",
  subtitle: "This is what viewers see on your channel page on the live platform.",
  noBanner: "No banner yet",
  changeBanner: "Change banner",
  changePhoto: "Change photo",
  name: "Channel name",
  namePlaceholder: "e.g. Winlos",
  bio: "Bio",
  bioPlaceholder: "Tell viewers what your channel is about",
  defaultLanguages: "Default languages",
  defaultLanguagesHint: "Shown first to new viewers",
  handle: "Handle",
  saved: "Saved",
  save: "Save channel",
  preview: "Preview",
  namePreview: "Your channel name",
  stats: "0 followers · 0 videos",
};

export default channel;
