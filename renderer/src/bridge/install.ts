// Imported first by the main script, so that `window.oskel` exists before any store module loads.
import { installOskel } from './oskel';
import { installUnsavedWork } from './unsavedWork';

installOskel();
installUnsavedWork();
