import { cloudUrl } from '../../lib/paths';

// Web pages of the cloud account service.
export const signUpPageUrl = () => cloudUrl('/signup');
export const forgotPasswordPageUrl = () => cloudUrl('/forgot-password');
export const changePasswordPageUrl = () => cloudUrl('/change-password');
