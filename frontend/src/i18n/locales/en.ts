// English: the reference catalogue; every other language translates these keys.
import audio from './audio/en';
import live from './live/en';
import liveOutput from './liveOutput/en';
import engines from './engines/en';
import schedule from './schedule/en';
import wizard from './wizard/en';
import conflict from './conflict/en';
import channel from './channel/en';
import pricing from './pricing/en';
import captions from './captions/en';
const en = {
  audio,
  live,
  liveOutput,
  engines,
  schedule,
  wizard,
  conflict,
  channel,
  pricing,
  captions,
  auth: {
    brand: 'Vernalux',
    welcome: 'Welcome to vernalux',
    tagline: 'AI powered interpretation software',
    heroTitle: 'Your Voice, Any Language',
    heroSubtitle: 'Seamlessly interpret any content in minutes',
    createAccount: 'Create account',
    continueAsGuest: 'Continue without an account',
    haveAccount: 'Already have an account?',
    signIn: 'Sign in',
    newHere: 'New here?',
    createAnAccount: 'Create an account',
    continueWithGoogle: 'Continue with Google',
    or: 'or',
    usernamePlaceholder: 'Enter your username',
    emailPlaceholder: 'Enter your email',
    passwordPlaceholder: 'Enter Password',
    login: 'Login',
    loggingIn: 'Logging in...',
    signUp: 'Sign Up',
    signingUp: 'Signing up...',
    backgroundAlt: 'A speaker on stage, interpreted live',
    logoAlt: 'Vernalux logo',
  },
  errors: {
    fillAllFields: 'Please fill in all fields.',
    loginFailed: 'Login failed. Please try again.',
    googleFailed: 'Google sign-in failed. Please try again.',
    registerFailed: 'Registration failed. Please try again.',
    chooseUsage: 'Please choose how you plan to use Vernalux.',
    loadLanguages: 'Failed to load languages.',
    chooseLanguage: 'Please choose a language.',
    missingStep: 'Missing info from the previous step. Please go back and try again.',
    onboardingFailed: 'Onboarding failed. Please try again.',
    loadSchedules: 'Failed to load scheduled sessions',
    loadVideos: 'Failed to load scheduled videos',
    cantDeleteVideo: "Scheduled videos can't be deleted yet.",
    saveChanges: 'Failed to save changes. Please try again.',
    deleteSession: "Failed to delete session. Please try again.",
    pastDate: "Please choose a date and time that hasn't already passed.",
    scheduleSession: 'Failed to schedule session. Please try again.',
    endSession: 'Failed to end that session. Please try again.',
  },
  common: {
    untitled: 'Untitled',
    close: 'Close',
    cancel: 'Cancel',
    dismiss: 'Dismiss',
    appLanguage: 'App language',
    select: 'Select',
    searchLanguages: 'Search languages',
    noLanguagesFound: 'No languages found',
    remove: 'Remove',
    next: 'Next',
    saving: 'Saving...',
    loadingLanguages: 'Loading languages…',
    savingEllipsis: 'Saving…',
    edit: 'Edit',
    delete: 'Delete',
    loading: 'Loading…',
    copied: 'Copied',
    deleting: 'Deleting…',
    back: 'Back',
    optional: 'Optional',
    done: 'Done',
  },
  dashboard: {
    status: {
      live: "Live",
      scheduled: "Scheduled",
      pending: "Pending",
      ended: "Ended",
    },
    exampleSession: "Example session",
    deleteConfirm: "Delete “{title}”? This can't be undone.",
    rejoin: "Rejoin",
    goLive: "Go Live",
    deleteSession: "Delete session",
    sessions: 'Sessions',
    columns: {
      title: "Title",
      languages: "Languages",
      status: "Status",
      created: "Created",
      action: "Action",
    },
    heroLine1: "Real-Time",
    heroLine2: "Interpretation",
    heroSubtitle: "Seamlessly translate speech in real-time. Break language barriers instantly.",
    startInterpretation: 'Start live interpretation',
  },
  header: {
    openMenu: 'Open menu',
    replayTour: 'Replay tour',
    notifications: 'Notifications',
    userRole: 'User',
  },
  onboarding: {
    translatorTitle: 'As a translator',
    translatorDesc: 'In-person or one-off translation, not connected to any streaming output.',
    streamTitle: 'To stream',
    streamDesc: 'For events, services, or sermons — connects to OBS and sends audio out to a platform.',
    usageHeading: 'How will you use Vernalux?',
    usageSubheading: 'This helps us set up the right workflow for you.',
    languageHeading: 'Choose your language',
    languageSubheading: 'One last step before you start interpreting.',
    lastStep: 'Last step',
    languageLabel: 'Language',
    selectLanguage: 'Select a language',
    successTitle: "You're good to go!",
    successSubtitle: "You'll be redirected immediately",
  },
  sidebar: {
    dashboard: 'Dashboard',
    schedule: 'Schedule',
    channel: 'Channel setup',
    pricing: 'Pricing',
    settings: 'Settings',
    logout: 'Logout',
    closeMenu: 'Close menu',
  },
  tour: {
    welcome: {
      title: 'Welcome, {name}',
      content: 'Let us show you around. The tour takes about a minute, and you can replay it at any time from the header.',
    },
    'start-button': {
      title: 'Start here',
      content: 'This button starts a live interpretation: you choose your audio, your languages and go.',
    },
    navigation: {
      title: 'Find your way',
      item1Label: 'Dashboard:',
      item1Text: 'your sessions at a glance, and the way back to a running session.',
      item3Label: 'Schedule:',
      item3Text: 'plan live sessions and videos ahead of time.',
      item5Label: 'Channel setup:',
      item5Text: 'your channel’s name, picture and default languages.',
      item7Label: 'Pricing:',
      item7Text: 'compare plans and see the one you are on.',
      item9Label: 'Settings:',
      item9Text: 'your speaker, microphone and noise suppression.',
    },
    'sessions-list': {
      title: 'Your sessions',
      content: 'Every session you run or schedule appears here with its languages and status. Rejoin a live one or remove old ones.',
    },
    'start-button-go': {
      title: 'Your turn',
      content: 'Click “Start live interpretation” to set up your first session. The tour continues on the next page.',
    },
    'audio-title': {
      title: 'Name your session',
      content: 'Give the session a title so you can find it again later.',
    },
    'audio-speaker': {
      title: 'Choose your speaker',
      content: 'Pick where the interpretation is played. Use Test to check that you can hear it.',
    },
    'audio-mic': {
      title: 'Choose your microphone',
      content: 'Pick the microphone that hears the speaker. The level meter shows when a signal is detected.',
    },
    'audio-apply': {
      title: 'Apply your settings',
      content: 'Save the audio choices to continue. You can change them later from Settings.',
    },
    ready: {
      title: 'Ready to start a session?',
      content: 'A few more things to know before you go live.',
    },
    translations: {
      title: 'Translations counter',
      content: 'Shows how many translations this session has produced so far.',
    },
    mode: {
      title: 'Choose a mode',
      content: 'Stream sends the interpretation to your live stream; Conversation interprets in the room, back and forth.',
    },
    languages: {
      title: 'Pick your languages',
      item1Label: 'Input language:',
      item1Text: 'the language the speaker uses.',
      item3Label: 'Output languages:',
      item3Text: 'one or more languages your audience hears.',
    },
    voice: {
      title: 'Voice settings',
      content: 'Choose the voice your viewers hear for each output language.',
    },
    'voice-conversation': {
      title: 'Voice settings',
      content: 'Choose the voice that speaks the interpretation in the room.',
    },
    'create-session': {
      title: 'Create the session',
      content: 'Click “Create Session” to prepare everything for going live.',
    },
    'platform-live-on': {
      title: 'Go live on the platform',
      content: 'Turn this on to publish the interpretation on your channel as well.',
    },
    'stream-details': {
      title: 'Stream details',
      content: 'Add a title, a description and a thumbnail for your viewers.',
    },
    'audio-devices': {
      title: 'Audio devices',
      content: 'Check which microphone and speakers the session uses, and change them if needed.',
    },
    obs: {
      title: 'Now click Start Streaming in OBS',
      content: 'Copy the server and stream key into OBS, then start streaming there so your video reaches the session.',
    },
    'start-stream': {
      title: 'Start the stream',
      content: 'When you are ready, click here to start interpreting into your stream.',
    },
    'start-translating': {
      title: 'Start translating',
      content: 'Click here and start speaking: the interpretation plays as you talk.',
    },
    saved: {
      title: 'Everything is saved',
      content: 'Your settings are kept for next time, so your next session starts faster.',
    },
    live: {
      title: 'You are live',
      content: 'Watch the live output here, and end the session when you are done.',
    },
    'conversation-finish': {
      title: 'That’s it',
      content: 'Speak naturally and pause between sentences. End the session when the conversation is over.',
    },
    buttons: {
      starttour: 'Start tour',
      skipfornow: 'Skip for now',
      letsgo: 'Let’s go',
      done: 'Done',
      gotit: 'Got it',
      finish: 'Finish',
    },
    ui: {
      skipTour: 'Skip tour',
      clickToContinue: 'Click the highlighted button to continue',
    },
    'media-mode': {
      title: 'Media mode',
      content: 'Turn this on for music or videos with music, so the background is not interpreted as speech.',
    },
  },
  updates: {
    title: 'Update ready',
    description: 'Restart Vernalux to install the latest version. Your login and settings will be kept.',
    restart: 'Restart and update',
    restarting: 'Restarting…',
    later: 'You can keep working and update when your session ends.',
    endSession: 'End any live session before updating. If it has ended, retry or contact support.',
    failed: 'Could not start the update. Please try again later.',
    laterButton: 'Remind me later',
  },
};

export default en;

// Same keys as English; a language may leave some out (those fall back to English).
type DeepPartial<T> = { [K in keyof T]?: T[K] extends object ? DeepPartial<T[K]> : string };
export type Catalogue = DeepPartial<typeof en>;
