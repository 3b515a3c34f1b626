// English texts of the "live" section (reference for the other languages).
const live = {};

export default live;
