import { createContext, useContext } from 'react';

/**
 * Whether the view a control belongs to is the one on show. Hidden tabs stay mounted, and their
 * dialogs render into the document body, outside the hidden tab: they read this to stay hidden too.
 */
export const ViewActiveContext = createContext(true);

export const useViewActive = (): boolean => useContext(ViewActiveContext);
