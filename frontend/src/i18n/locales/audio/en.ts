// English texts of the "audio" section (reference for the other languages).
const audio = {};

export default audio;
